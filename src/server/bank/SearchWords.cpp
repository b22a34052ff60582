/*
 * Splits a text into search words by dropping a fixed set of English function words from its
 * tokens, and scores a document by how many of a query's words it contains. wordOverlap runs the
 * document through the same filter, so a function word in the query is never found in the document
 * and only lowers the share.
 */
#include "SearchWords.h"

#include "core/WordTokens.h"

namespace cloud {

namespace {

const QSet<QString> &stopWords()
{
    // Built once on first call; a function-local static is initialised safely even when several
    // threads call in at the same time.
    static const QSet<QString> words = {
        QStringLiteral("a"),     QStringLiteral("an"),   QStringLiteral("the"),       QStringLiteral("and"),
        QStringLiteral("or"),    QStringLiteral("of"),   QStringLiteral("to"),        QStringLiteral("in"),
        QStringLiteral("on"),    QStringLiteral("for"),  QStringLiteral("is"),        QStringLiteral("are"),
        QStringLiteral("be"),    QStringLiteral("by"),   QStringLiteral("with"),      QStringLiteral("what"),
        QStringLiteral("which"), QStringLiteral("that"), QStringLiteral("this"),      QStringLiteral("it"),
        QStringLiteral("its"),   QStringLiteral("as"),   QStringLiteral("at"),        QStringLiteral("if"),
        QStringLiteral("then"),  QStringLiteral("how"),  QStringLiteral("many"),      QStringLiteral("much"),
        QStringLiteral("do"),    QStringLiteral("does"), QStringLiteral("i"),         QStringLiteral("me"),
        QStringLiteral("my"),    QStringLiteral("some"), QStringLiteral("questions"), QStringLiteral("question"),
        QStringLiteral("find"),  QStringLiteral("from"), QStringLiteral("was"),       QStringLiteral("were"),
        QStringLiteral("can"),   QStringLiteral("will"), QStringLiteral("your"),      QStringLiteral("you"),
    };
    return words;
}

} // namespace

QStringList searchWords(const QString &text)
{
    // Function words go here but not in the quiz's word overlap: across a bank of thousands
    // of questions "the" or "what" match nearly all of them and would drown the real words.
    QStringList words = wordTokens(text);
    // Matching is exact string equality against lowercase entries, so a token is removed only if
    // it arrives in exactly that form.
    words.removeIf([](const QString &word) { return stopWords().contains(word); });
    return words;
}

double wordOverlap(const QSet<QString> &queryWords, const QString &document)
{
    // An empty query scores 0 here, which also avoids dividing by zero below.
    if (queryWords.isEmpty())
        return 0;
    const QStringList documentWords = searchWords(document);
    const QSet<QString> present(documentWords.cbegin(), documentWords.cend());
    int shared = 0;
    for (const auto &word : queryWords)
        if (present.contains(word))
            ++shared;
    // Example: a query of 4 distinct words, 2 of which the document contains, gives 2 / 4 = 0.5; a
    // word repeated in the document still counts once.
    return double(shared) / double(queryWords.size());
}

} // namespace cloud
