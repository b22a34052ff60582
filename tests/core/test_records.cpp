/*
 * Checks two studyDuration roundings: 59.5 seconds reads "1m" and 5400 reads "90m".
 */
#include "QuestionRecord.h"
#include "StudyDuration.h"

#include <gtest/gtest.h>

TEST(StudyDuration, FormatsSeconds)
{
    EXPECT_EQ(studyDuration(59.5), "1m");
    EXPECT_EQ(studyDuration(5400), "90m");
}
