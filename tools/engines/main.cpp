// Fits the engines' models on the MATH train split plus the training part of the
// development questions and prints their figures on the held-out part. Usage:
//   lernox-engines-lab train    [--data data/questions-dev.jsonl] [--train-data data/math-train.jsonl]
//                               [--terms data/science-terms.tsv] --out DIR
//   lernox-engines-lab evaluate [--data ...] [--models DIR] [--ocr N] [--ocr-cache FILE] [--verbose]
//   lernox-engines-lab cv       [--data ...] [--train-data ...] [--terms ...] [--verbose]   (training part only)
//   lernox-engines-lab ocrprobe TEXT...   (draws each text as question pages do, prints what OCR reads)
//   lernox-engines-lab baseline [--data ...] [--train-data ...]   (the plain baseline alone, LAB_PLAIN_*)
//   lernox-engines-lab experiments [--data ...] [--train-data ...]   (plain TF-IDF model variants, LAB_BL_*)
// Fit options for experiments come from LAB_* environment variables (topicOptions()).
// --terms: the project's own science sentences, extra field-model samples (fitField()).
#include "Lab.h"

using namespace lab;

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument("command", "train, evaluate, cv or ocrprobe");
    parser.addOption(
        {"data", "development questions (JSON Lines); a fifth is held out", "file", "data/questions-dev.jsonl"});
    parser.addOption({"train-data", "further training questions (JSON Lines)", "file", "data/math-train.jsonl"});
    parser.addOption({"terms", "science sentences (Subject<TAB>text) for the field model; \"\" for none", "file",
                      "data/science-terms.tsv"});
    parser.addOption({"out", "where train writes the models", "dir", "src/engines/models"});
    parser.addOption({"models", "evaluate these model files instead of the built-in ones", "dir"});
    parser.addOption({"ocr", "also read this many drawn held-out questions by OCR (the image path)", "n", "0"});
    parser.addOption({"ocr-cache", "keep OCR outputs of drawn questions in this file", "file"});
    parser.addOption({"verbose", "list every miss"});
    parser.addHelpOption();
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    const QString command = args.value(0);
    if (command == "ocrprobe") {
        OcrReader reader;
        for (const QString &t : args.mid(1)) {
            const auto read = reader.read(cloud::renderQuestion(t));
            out() << printableMath(t) << "  =>  " << read.text.trimmed() << "  =>  " << cleanOcrText(read.text) << "\n";
        }
        out().flush();
        return 0;
    }
    if (command == "experiments")
        return runExperiments(loadData(parser.value("data"), parser.value("train-data")));
    if (command == "baseline")
        return runPlainBaseline(loadData(parser.value("data"), parser.value("train-data")), parser.isSet("verbose"));
    if (command != "train" && command != "cv" && command != "evaluate")
        parser.showHelp(1);
    DataSet data = loadData(parser.value("data"), parser.value("train-data"));
    // The default file is optional (a checkout without it fits on the questions alone);
    // one named on the command line must be there, and any bad line stops the fit.
    const QString termsPath = parser.value("terms");
    if (command != "evaluate" && !termsPath.isEmpty() && (parser.isSet("terms") || QFile::exists(termsPath))) {
        const auto read = TermsFile::read(termsPath, scienceTopics);
        for (const QString &error : read.errors)
            std::fprintf(stderr, "%s: %s\n", qPrintable(termsPath), qPrintable(error));
        if (!read.errors.isEmpty())
            return 1;
        data.terms = read.entries;
        out() << data.terms.size() << " science sentences from " << termsPath << " for the field model\n";
    }
    const bool verbose = parser.isSet("verbose");
    if (command == "train")
        return train(data, parser.value("out"));
    if (command == "cv")
        return crossValidate(data, verbose);
    std::shared_ptr<const QuestionClassifier> classifier;
    if (parser.isSet("models")) {
        const QDir dir(parser.value("models"));
        auto fromFiles = std::make_shared<QuestionClassifier>(
            loadModel<NgramModel>(dir.filePath("topic-model.tsv")),
            loadModel<LinearModel>(dir.filePath("level-model.tsv")), featureSet(),
            loadModel<LinearModel>(dir.filePath("field-model.tsv")),
            loadModel<LinearModel>(dir.filePath("topic-words-model.tsv")), ensembleWeight());
        fromFiles->setLevelRegression(loadModel<NgramModel>(dir.filePath("level-model.tsv")));
        classifier = fromFiles;
    } else {
        classifier = std::make_shared<QuestionClassifier>();
    }
    const QList<Record> &records = data.dev;
    int held = 0;
    for (const Record &r : records)
        held += isHeldOut(r);
    out() << records.size() << " development questions, " << held << " held out (fnv1a(id) % 5 == 0); "
          << data.training().size() << " training questions (" << data.extra.size() << " of the MATH train split)\n";
    // The plain baseline, fitted on the MATH train split, beside the shipped models.
    const PlainBaseline baseline = fitPlainBaseline(mathTrainSplit(data));
    evaluateClassifier(records, *classifier, verbose, &baseline);
    evaluateEmbedding(records, classifier);
    evaluateGrading(records, verbose);
    evaluateSolverAndModeration(records, verbose);
    if (parser.value("ocr").toInt() > 0) {
        OcrCache cache(parser.value("ocr-cache"));
        evaluateImagePath(records, parser.value("ocr").toInt(), *classifier, cache, verbose, &baseline);
    }
    printGoals();
    out().flush();
    return 0;
}
