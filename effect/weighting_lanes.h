// The loop of GainMatch::weigh, included once for the baseline instruction
// set and once more inside an AVX region (see gain_match.cpp), so that it
// reads no symbol outside its own file. Four lanes in double: the input's
// left and right channels, then the output's.

inline void weighLanes(WeightingRecursion& r, const float* const input[2],
                       const float* const output[2], int32_t count, double& inputEnergy,
                       double& outputEnergy)
{
    using Lanes = double __attribute__((vector_size(32)));
    Lanes b0;
    std::memcpy(&b0, r.shelfB0, sizeof b0);
    Lanes b1;
    std::memcpy(&b1, r.shelfB1, sizeof b1);
    Lanes b2;
    std::memcpy(&b2, r.shelfB2, sizeof b2);
    Lanes a1;
    std::memcpy(&a1, r.shelfA1, sizeof a1);
    Lanes a2;
    std::memcpy(&a2, r.shelfA2, sizeof a2);
    Lanes highPassA1;
    std::memcpy(&highPassA1, r.highPassA1, sizeof highPassA1);
    Lanes highPassA2;
    std::memcpy(&highPassA2, r.highPassA2, sizeof highPassA2);
    const Lanes minusTwo = {-2.0, -2.0, -2.0, -2.0};
    Lanes shelf0;
    std::memcpy(&shelf0, r.shelf0, sizeof shelf0);
    Lanes shelf1;
    std::memcpy(&shelf1, r.shelf1, sizeof shelf1);
    Lanes highPass0;
    std::memcpy(&highPass0, r.highPass0, sizeof highPass0);
    Lanes highPass1;
    std::memcpy(&highPass1, r.highPass1, sizeof highPass1);
    double inputSum = inputEnergy;
    double outputSum = outputEnergy;
    for (int32_t j = 0; j < count; ++j) {
        const Lanes x = {input[0][j], input[1][j], output[0][j], output[1][j]};
        const Lanes y = b0 * x + shelf0;
        shelf0 = (b1 * x - a1 * y) + shelf1;
        shelf1 = b2 * x - a2 * y;
        const Lanes w = y + highPass0;
        highPass0 = (minusTwo * y - highPassA1 * w) + highPass1;
        highPass1 = y - highPassA2 * w;
        const Lanes power = w * w;
        inputSum += power[0] + power[1];
        outputSum += power[2] + power[3];
    }
    inputEnergy = inputSum;
    outputEnergy = outputSum;
    std::memcpy(r.shelf0, &shelf0, sizeof shelf0);
    std::memcpy(r.shelf1, &shelf1, sizeof shelf1);
    std::memcpy(r.highPass0, &highPass0, sizeof highPass0);
    std::memcpy(r.highPass1, &highPass1, sizeof highPass1);
}
