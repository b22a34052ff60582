/*
 * Converts an Action's shortcut to native key text: a string is parsed as portable text, a key
 * sequence is used as is, and any other int-convertible value is taken as a StandardKey.
 */
#include "ShortcutText.h"

#include <QKeySequence>

QString ShortcutText::of(const QVariant &shortcut)
{
    if (!shortcut.isValid() || shortcut.isNull())
        return {};
    QKeySequence keys;
    if (shortcut.metaType() == QMetaType::fromType<QString>())
        keys = QKeySequence::fromString(shortcut.toString(), QKeySequence::PortableText);
    else if (shortcut.metaType() == QMetaType::fromType<QKeySequence>())
        keys = shortcut.value<QKeySequence>();
    else if (shortcut.canConvert<int>()) {
        // The platform's first binding is the one its menus show.
        const QList<QKeySequence> bindings = QKeySequence::keyBindings(QKeySequence::StandardKey(shortcut.toInt()));
        // A StandardKey with no binding on this platform leaves keys empty, so the text is empty.
        if (!bindings.isEmpty())
            keys = bindings.first();
    }
    return keys.toString(QKeySequence::NativeText);
}
