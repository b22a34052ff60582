import QtQuick
import Lernox

// The prominent glass look, tinted with the accent colour unless told otherwise.
GlassButton {
    prominent: true
    tint: TavilTheme.accent
}
