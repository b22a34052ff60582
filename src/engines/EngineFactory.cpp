#include "DefaultQuestionAnalyzer.h"
#include "Engines.h"
#include "HashedEmbedder.h"
#include "MathAnswerGrader.h"
#include "QuestionClassifier.h"

#include <QDebug>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace engines {

EngineSet createDefaultEngines()
{
    auto classifier = std::make_shared<const QuestionClassifier>();
    auto embedder = std::make_shared<const HashedEmbedder>(classifier);
    EngineSet set;
    set.analyzer = std::make_shared<const DefaultQuestionAnalyzer>(classifier, embedder);
    set.embedder = embedder;
    set.grader = std::make_shared<const MathAnswerGrader>();
    return set;
}

void ensureSingleThreadedOcr(int argc, char **argv)
{
    Q_UNUSED(argc);
    // Any value already given (also a deliberate other limit) is left alone.
    const char *limit = std::getenv("OMP_THREAD_LIMIT");
    if (limit && *limit)
        return;
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    // The variable is now set, so the new image does not come back here.
    ::execv("/proc/self/exe", argv);
    qWarning("Could not restart with OMP_THREAD_LIMIT=1 (%s); OCR will be slower.", std::strerror(errno));
}

} // namespace engines
