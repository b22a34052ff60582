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
    return placeholder();
}

} // namespace cloud
