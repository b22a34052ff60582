#include "CloudEngines.h"

namespace cloud {

CloudEngines CloudEngines::standard()
{
    // OCR, moderation, the shipped classifier and embedder, GiNaC grading.
    const engines::EngineSet set = engines::createDefaultEngines();
    CloudEngines engines;
    engines.embedder = set.embedder;
    engines.analyzer = set.analyzer;
    engines.grader = set.grader;
    return engines;
}

} // namespace cloud
