// The loop of GainMatch::weigh, included once for the baseline instruction
// set and once more inside an AVX region (see gain_match.cpp), so that it
// reads no symbol outside its own file. Four lanes in double: the input's
// left and right channels, then the output's.

inline void weighLanes(WeightingRecursion& recursion, const float* const input[2],
                       const float* const output[2], int32_t count, double& inputEnergy,
                       double& outputEnergy)
{
    using Lanes = double __attribute__((vector_size(32)));
    using R = WeightingRecursion;
    Lanes r[R::rowCount];
    std::memcpy(r, recursion.rows, sizeof r);
    const Lanes minusTwo = {-2.0, -2.0, -2.0, -2.0};
    double inputSum = inputEnergy;
    double outputSum = outputEnergy;
    for (int32_t j = 0; j < count; ++j) {
        const Lanes x = {input[0][j], input[1][j], output[0][j], output[1][j]};
        const Lanes y = r[R::b0] * x + r[R::shelf0];
        r[R::shelf0] = (r[R::b1] * x - r[R::a1] * y) + r[R::shelf1];
        r[R::shelf1] = r[R::b2] * x - r[R::a2] * y;
        const Lanes w = y + r[R::highPass0];
        r[R::highPass0] = (minusTwo * y - r[R::highPassA1] * w) + r[R::highPass1];
        r[R::highPass1] = y - r[R::highPassA2] * w;
        const Lanes power = w * w;
        inputSum += power[0] + power[1];
        outputSum += power[2] + power[3];
    }
    inputEnergy = inputSum;
    outputEnergy = outputSum;
    std::memcpy(recursion.rows, r, sizeof r);
}
