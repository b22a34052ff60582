// Topic, difficulty, embedding and image-path figures on the held-out questions.
#include "Lab.h"

namespace lab {

// Only held-out records count, and each one is scored against its label. MATH records also feed
// the plain-baseline tally when a baseline is given. GSM8K and ARC records are tallied by
// predicted topic under keys such as "GSM -> Algebra", built from the first three letters of the
// source.
Scores evaluateClassifier(const QList<Record> &records, const QuestionClassifier &classifier, bool verbose,
                          const PlainBaseline *baseline)
{
    Scores scores, plain;
    QMap<QString, int> unlabelled;
    for (const Record &r : records) {
        if (!isHeldOut(r))
            continue;
        const auto result = classifier.classify(r.question);
        if (baseline && r.source == "MATH")
            plain.add(r, classifyPlain(*baseline, r.question));
        if (r.source == "GSM8K" || r.source.startsWith("ARC"))
            ++unlabelled[r.source.left(3) + " -> " + result.topic];
        // add runs before verbose is tested, so every record is scored; a false result is printed
        // as a miss.
        if (!scores.add(r, result) && verbose)
            out() << "  miss [" << r.label << " -> " << result.topic << "] " << r.question.left(100).simplified()
                  << "\n";
    }
    out() << "\nTopic and difficulty from the text of the held-out questions (label -> topic mapping as documented)\n";
    scores.print(true);
    if (baseline) {
        plain.printMath("plain baseline (same questions)");
        scores.printMath("shipped models  (same questions)");
        // Points, not a share: 0.81 for the shipped models against 0.79 for the baseline gives
        // 2.0, meeting the 1.0 target.
        goalInPoints("topic, MATH labels, points over the plain baseline", 100.0 * (scores.math() - plain.math()), 1.0);
    }
    out() << "  unlabelled held-out sources classified as:";
    for (auto it = unlabelled.cbegin(); it != unlabelled.cend(); ++it)
        out() << " [" << it.key() << ": " << it.value() << "]";
    out() << "\n";
    goal("topic, Prealgebra -> Arithmetic", scores.arithmetic(), 0.65);
    goal("topic, science labels", scores.science(), 0.92);
    goal("difficulty within one level", scores.levelWithinOne(), 0.82);
    goal("difficulty exact", scores.levelExact(), 0.33);
    return scores;
}

// Sums over a's length, so b must be at least as long; the vectors compared here all come from one
// embedder.
double dot(const QList<float> &a, const QList<float> &b)
{
    double s = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        s += double(a[i]) * b[i];
    return s;
}

void evaluateEmbedding(const QList<Record> &records, std::shared_ptr<const QuestionClassifier> classifier)
{
    // Pointers into records, which must therefore outlive pool; only held-out questions with a
    // mapped topic enter, because precision needs a topic to compare.
    QList<const Record *> pool;
    for (const Record &r : records)
        if (isHeldOut(r) && !evaluationTopic(r).isEmpty())
            pool << &r;
    // One pass without the topic block and one with the default weight; only the second records a
    // goal.
    for (double weight : {0.0, HashedEmbedder::defaultTopicWeight}) {
        HashedEmbedder embedder(classifier, weight);
        QList<QList<float>> vectors;
        for (const Record *r : pool)
            vectors << embedder.embed(r->question, "search_document");
        double precision = 0;
        // Leave-one-out: each question queries all the others, so a pool of n costs n·(n−1) dot
        // products.
        for (qsizetype q = 0; q < pool.size(); ++q) {
            std::vector<std::pair<double, qsizetype>> scored;
            for (qsizetype d = 0; d < pool.size(); ++d)
                if (d != q)
                    scored.push_back({dot(vectors[q], vectors[d]), d});
            // Capped at the pool size minus one, so a tiny pool still ranks all its other
            // questions.
            const size_t top = std::min<size_t>(10, scored.size()); // small data sets in the smoke test
            std::partial_sort(scored.begin(), scored.begin() + qsizetype(top), scored.end(),
                              [](const auto &a, const auto &b) { return a.first > b.first; });
            int same = 0;
            for (size_t k = 0; k < top; ++k)
                same += evaluationTopic(*pool[scored[k].second]) == evaluationTopic(*pool[q]);
            // Per-query precision is same/top, averaged over the pool: with 3 questions top is 2,
            // and one same-topic neighbour gives 0.5 for that query.
            precision += top ? double(same) / double(top) : 0.0;
        }
        out() << "Embedding same-topic precision@10 on " << pool.size() << " held-out questions ("
              << (weight > 0 ? "with learned topic block" : "hashed n-grams only")
              << "): " << QString::number(precision / pool.size(), 'f', 3) << "\n";
        if (weight > 0)
            goal("embedding same-topic precision@10 (in %)", precision / pool.size(), 0.6);
    }
}

// Forms a student could type for the same answer, and wrong answers close to it.
double similarity(const QString &a, const QString &b)
{
    // 1 - normalised Levenshtein distance on simplified text.
    const QString s = a.simplified(), t = b.simplified();
    // Two rolling rows of the edit-distance table, each |t|+1 long; after the loop, prev holds the
    // last row.
    std::vector<int> prev(size_t(t.size()) + 1), cur(size_t(t.size()) + 1);
    for (qsizetype j = 0; j <= t.size(); ++j)
        prev[size_t(j)] = int(j);
    for (qsizetype i = 1; i <= s.size(); ++i) {
        cur[0] = int(i);
        for (qsizetype j = 1; j <= t.size(); ++j)
            cur[size_t(j)] = std::min(
                {prev[size_t(j)] + 1, cur[size_t(j - 1)] + 1, prev[size_t(j - 1)] + (s[i - 1] == t[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    const int longest = int(std::max(s.size(), t.size()));
    // Example: "x=2" against "x=3" is one substitution over length 3, giving 0.667; two empty
    // strings give 1.0.
    return longest == 0 ? 1.0 : 1.0 - double(prev[size_t(t.size())]) / longest;
}

// The image path: each held-out question drawn as the server's question pages
// draw it, read by OCR, cleaned, then classified; compared with the text path on
// the same questions.
void evaluateImagePath(const QList<Record> &records, int count, const QuestionClassifier &classifier, OcrCache &cache,
                       bool verbose, const PlainBaseline *baseline)
{
    Scores plainText, plainImage;
    OcrReader reader;
    ContentModerator moderator;
    Scores fromText, fromImage;
    struct Read {
        double similarity;
        QString shown, cleaned;
    };
    QList<Read> reads;
    // Keyed by the first four characters before any '/', so "GSM8K" groups as "GSM8".
    QMap<QString, std::pair<double, int>> perSource; // similarity sum, questions
    int accepted = 0, sameTopic = 0, timed = 0;
    qint64 ocrMs = 0;
    QElapsedTimer timer;
    for (const Record &r : records) {
        // Every held-out question is read, labelled or not (OCR on every subject);
        // topic figures come from the labelled ones.
        if (!isHeldOut(r))
            continue;
        // count caps the questions read, labelled or not, taken in file order.
        if (reads.size() >= count)
            break;
        const QString shown = drawnForm(r.question);
        const QImage page = cloud::renderQuestion(readableMath(r.question));
        // Keyed by the pixels, so a change to the drawing reads the pages afresh.
        const QString key = QString::fromLatin1(
            QCryptographicHash::hash(QByteArrayView(page.constBits(), page.sizeInBytes()), QCryptographicHash::Sha1)
                .toHex());
        auto read = cache.find(key);
        // Only cache misses are timed and counted, so the mean OCR time describes fresh reads.
        if (!read) {
            timer.start();
            read = reader.read(page);
            ocrMs += timer.elapsed();
            ++timed;
            cache.insert(key, *read);
        }
        const QString cleaned = cleanOcrText(read->text);
        // The page's caption is drawn too, and read.
        const QString pageText = pageForm(r.question);
        reads << Read{similarity(pageText, cleaned), pageText, cleaned};
        auto &bySource = perSource[r.source.section('/', 0, 0).left(4)];
        bySource.first += reads.last().similarity;
        ++bySource.second;
        // A check result with no value counts as passing moderation.
        accepted += !moderator.check(cleaned, read->confidence).has_value();
        // Unlabelled questions stop here and count toward the similarity and moderation figures
        // only.
        if (evaluationTopic(r).isEmpty())
            continue;
        const auto textResult = classifier.classify(r.question);
        const auto imageResult = classifier.classify(cleaned);
        fromText.add(r, textResult);
        fromImage.add(r, imageResult);
        if (baseline && r.source == "MATH") {
            plainText.add(r, classifyPlain(*baseline, r.question));
            plainImage.add(r, classifyPlain(*baseline, cleaned));
        }
        // The denominator printed for this is fromText's maths and science totals, which are the
        // labelled questions reached.
        sameTopic += textResult.topic == imageResult.topic;
        if (verbose && textResult.topic != imageResult.topic)
            out() << "  image path differs [" << r.label << ": text " << textResult.topic << ", image "
                  << imageResult.topic << "] " << cleaned.simplified().left(160) << "\n";
    }
    const int n = int(reads.size());
    double total = 0;
    for (const Read &read : reads)
        total += read.similarity;
    std::vector<double> sorted;
    for (const Read &read : reads)
        sorted.push_back(read.similarity);
    std::sort(sorted.begin(), sorted.end());
    out() << "\nImage path on " << n << " held-out questions (drawn as question pages are, OCR, cleanup):\n";
    // The median is sorted[n/2], the upper of the two middle values when n is even; with n zero,
    // the mean divides by 1 and the other figures print 0.
    out() << "  OCR character similarity to the drawn text (caption and question): mean "
          << QString::number(total / std::max(1, n), 'f', 3) << ", median "
          << QString::number(n ? sorted[size_t(n / 2)] : 0, 'f', 3) << ", lowest "
          << QString::number(n ? sorted[0] : 0, 'f', 3) << "; passed moderation " << accepted << "/" << n
          << "; same topic as from the source " << sameTopic << "/" << fromText.mathTotal + fromText.sciTotal;
    // When every page came from the cache, no time is printed, which also avoids dividing by zero.
    if (timed)
        out() << "; mean OCR time " << ocrMs / timed << " ms (" << timed << " read now, " << n - timed
              << " from the cache)";
    out() << "\n  OCR mean by source:";
    for (auto it = perSource.cbegin(); it != perSource.cend(); ++it)
        out() << " " << it.key() << " " << QString::number(it->first / std::max(1, it->second), 'f', 3)
              << " (n=" << it->second << ")";
    out() << "\n";
    // Sorted ascending, so the worst reads print first: twelve of them, or all of them when
    // verbose.
    std::sort(reads.begin(), reads.end(), [](const Read &a, const Read &b) { return a.similarity < b.similarity; });
    for (qsizetype i = 0; i < std::min<qsizetype>(verbose ? n : 12, n); ++i)
        out() << "  " << QString::number(reads[i].similarity, 'f', 3) << "  drawn: " << reads[i].shown.simplified()
              << "\n         read:  " << reads[i].cleaned.simplified() << "\n";
    out() << " text path on these questions:\n";
    fromText.print(false);
    out() << " image path:\n";
    fromImage.print(false);
    if (baseline) {
        plainText.printMath("plain baseline, text path ");
        plainImage.printMath("plain baseline, image path");
        fromText.printMath("shipped models, text path ");
        fromImage.printMath("shipped models, image path");
    }
    goal("OCR character similarity mean", total / std::max(1, n), 0.97);
    // An at-most goal: the image path may trail the text path by at most 3 points, so 0.90 against
    // 0.88 (2.0 points) is met.
    goal("image path topic accuracy, points below the text path", 100.0 * (fromText.all() - fromImage.all()), 3.0,
         true);
    goal("image path MATH topic accuracy, points below the text path", 100.0 * (fromText.math() - fromImage.math()),
         3.0, true);
}

} // namespace lab
