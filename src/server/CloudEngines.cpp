#include "CloudEngines.h"

#include "PlaceholderEngines.h"

namespace cloud {

CloudEngines CloudEngines::placeholder()
{
    CloudEngines set;
    auto embedder = std::make_shared<HashedWordEmbedder>(384);
    set.embedder = embedder;
    // The analyzer keeps a reference to the embedder; the aliasing pointer keeps both alive.
    auto analyzer = std::make_shared<std::pair<std::shared_ptr<HashedWordEmbedder>, KeywordQuestionAnalyzer>>(
        embedder, KeywordQuestionAnalyzer(*embedder));
    set.analyzer = std::shared_ptr<const engines::QuestionAnalyzer>(analyzer, &analyzer->second);
    set.grader = std::make_shared<NormalisedTextGrader>();
    return set;
}

CloudEngines CloudEngines::standard()
{
#ifdef LERNOX_HAVE_ENGINES
    // OCR, moderation, the shipped classifier and embedder, GiNaC grading.
    const engines::EngineSet set = engines::createDefaultEngines();
    CloudEngines engines;
    engines.embedder = set.embedder;
    engines.analyzer = set.analyzer;
    engines.grader = set.grader;
    return engines;
#else
    return placeholder();
#endif
}

} // namespace cloud
