#pragma once

// A rate or score as the student reads it: the value times 100 with the fraction cut off toward
// zero, taken literally (0.29 × 100 is 28.999… in binary and reads 28; 0.876 reads 87, never 88).
// Negative values stay negative. NaN reads 0; values past the range of int stop at its edge.
int shownPercent(double fraction);

// The same cut for a figure that already is a percentage (28.7 reads 28, -3.5 reads -3).
int shownPercentOf(double percent);
