#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// The one table from the desktop symbol names the screens use to glyphs of the
// Material Design Icons font (fonts-materialdesignicons-webfont).
class Symbols : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
public:
    using QObject::QObject;

    struct Entry {
        const char *symbol;
        char32_t codePoint;
        const char *mdiName; // the font's own name, for readers of the table
    };

    static QString fontFamily() { return QStringLiteral("Material Design Icons"); }
    // Glyph text for a symbol name; an unknown name warns and gives the "help-circle" glyph,
    // an empty one gives nothing.
    Q_INVOKABLE static QString glyph(const QString &symbol);
    static bool isKnown(const QString &symbol);
    static QStringList names();
    static char32_t codePoint(const QString &symbol);
};
