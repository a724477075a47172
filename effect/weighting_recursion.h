#pragma once

// The two weightings' coefficients and states as the lanes of weighLanes:
// lane 2f + c of each row is channel c of filter f (0 input, 1 output).
// Rows b0 to highPassA2 hold coefficients, shelf0 to highPass1 states.
struct WeightingRecursion
{
    enum Row
    {
        b0,
        b1,
        b2,
        a1,
        a2,
        highPassA1,
        highPassA2,
        shelf0,
        shelf1,
        highPass0,
        highPass1,
        rowCount
    };
    double rows[rowCount][4];
};
