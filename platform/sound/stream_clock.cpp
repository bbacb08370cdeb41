#include "sound/stream_clock.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr qint64 kNsPerSecond = 1'000'000'000;
}

qint64 StreamClock::timeOfFrameZero(qint64 nowNs, qint64 renderedEnd) const
{
    return nowNs - renderedEnd * kNsPerSecond / m_sampleRate;
}

void StreamClock::warmUp(qint64 nowNs, qint64 renderedEnd, qint64 frameZeroNs)
{
    // Steady: no longer after the previous callback than twice what it
    // rendered lasts, and keeping pace with the clock: a stream whose frame
    // zero comes later at kSlowCallbacks callbacks in a row takes its frames
    // slower than they play, as a stream that is still starting may (one
    // late callback, as after a server held a new stream back, is not that).
    const qint64 renderedNs = (renderedEnd - m_lastRenderedEnd) * kNsPerSecond / m_sampleRate;
    m_slowCallbacks = m_lastCallbackNs != 0 && frameZeroNs - m_lastFrameZeroNs > kSlowByNs ? m_slowCallbacks + 1 : 0;
    const bool steady = m_lastCallbackNs != 0 && nowNs - m_lastCallbackNs <= 2 * renderedNs
        && m_slowCallbacks < kSlowCallbacks;
    m_lastCallbackNs = nowNs;
    m_lastRenderedEnd = renderedEnd;
    m_lastFrameZeroNs = frameZeroNs;
    if (!steady) {
        m_steadySinceNs = nowNs;
        m_phaseNs = std::numeric_limits<qint64>::max();
        m_blockSumNs = m_blockSumAtNs = 0;
        m_blockReports = 0;
        return;
    }
    if (nowNs - m_steadySinceNs < kSettleNs)
        return;
    // The anchor: as for a block, over the reports since the stream settled.
    takeReport(m_steadySinceNs, nowNs, frameZeroNs, m_phaseNs, m_phaseAtNs);
    if (nowNs - m_steadySinceNs < kSettleNs + kWarmUpNs)
        return;
    m_anchored = true;
    anchor(m_phaseNs, m_phaseAtNs);
}

void StreamClock::takeReport(qint64 sinceNs, qint64 nowNs, qint64 frameZeroNs, qint64 &valueNs, qint64 &atNs)
{
    if (m_reports == ClockReports::Heard) {
        // Heard reports scatter either way: their mean stands for them.
        m_blockSumNs += double(frameZeroNs - sinceNs);
        m_blockSumAtNs += double(nowNs - sinceNs);
        ++m_blockReports;
        valueNs = sinceNs + std::llround(m_blockSumNs / m_blockReports);
        atNs = sinceNs + std::llround(m_blockSumAtNs / m_blockReports);
    } else if (frameZeroNs < valueNs) {
        // Callbacks only ever come late: the earliest stands for them.
        valueNs = frameZeroNs;
        atNs = nowNs;
    }
}

void StreamClock::anchor(qint64 frameZeroNs, qint64 atNs)
{
    m_phaseNs = frameZeroNs;
    m_phaseAtNs = atNs;
    m_fit = {};
    m_fit.originNs = atNs;
    m_fit.originFrameZeroNs = frameZeroNs;
    m_blockStartNs = atNs;
    m_blockEarliestNs = std::numeric_limits<qint64>::max();
    m_blockSumNs = m_blockSumAtNs = 0;
    m_blockReports = 0;
    m_lateBlocks = 0;
    m_lagNs = m_lagBeforeNs = 0;
    m_lagAtNs = m_lagBeforeAtNs = atNs;
}

qint64 StreamClock::frameZeroAt(qint64 timeNs) const
{
    return m_phaseNs + std::llround(double(timeNs - m_phaseAtNs) * m_driftNsPerS / kNsPerSecond);
}

qint64 StreamClock::noteRendered(qint64 nowNs, qint64 renderedEnd)
{
    const qint64 frameZeroNs = timeOfFrameZero(nowNs, renderedEnd) - m_reportOffsetNs;
    if (!m_anchored) {
        warmUp(nowNs, renderedEnd, frameZeroNs);
        return 0;
    }
    if (m_reports == ClockReports::Heard) {
        // Measured from where the reports lay: the relation may not have followed them yet.
        const qint64 offNs = frameZeroNs - frameZeroAt(nowNs) - m_lagNs;
        const qint64 baseNs = lossBaseNs();
        const qint64 lostNs = lostTimeNs();
        const qint64 fromBaseNs = offNs - baseNs;
        const int direction = fromBaseNs >= lostNs ? 1 : fromBaseNs <= -lostNs ? -1 : 0;
        // Off reports that agree: a stream still refilling after an underrun
        // reports a move that grows from one report to the next.
        if (m_offReports.take(fromBaseNs, direction) >= kOffReports) {
            // Moved by what the reports agree on: one report alone is off by its own rounding.
            const qint64 movedNs = m_offReports.meanNs();
            const qint64 lagNs = m_lagNs;
            anchor(frameZeroAt(nowNs) + movedNs, nowNs);
            m_lagNs = m_lagBeforeNs = lagNs;
            m_levelNs = baseNs; // the step under way stays in the reports, for the step rules
            m_blocks.shift(movedNs); // the rate goes on
            m_offReports = {};
            m_watchingLoss = false;
            ++m_reanchors;
            return movedNs;
        }
        if (direction != 0) {
            m_inPlaceReports = 0;
            return 0; // not part of the fit until it is the stream's
        }
        // A report a step away starts the mean anew: a skip may come one cycle after its account stepped.
        m_levelReports = std::abs(offNs - m_levelNs) > kStepNs / 2 ? 1 : std::min(m_levelReports + 1, kLevelReports);
        m_levelNs += (offNs - m_levelNs) / m_levelReports;
        if (m_watchingLoss && ++m_inPlaceReports >= kOffReports)
            m_watchingLoss = false;
    }
    takeReport(m_blockStartNs, nowNs, frameZeroNs, m_blockEarliestNs, m_blockEarliestAtNs);
    // Far ahead of the relation: frames would be rendered before their clicks are placed.
    if (m_reports == ClockReports::Rendered && frameZeroNs < frameZeroAt(nowNs) - kFarAheadNs) {
        const qint64 movedNs = frameZeroNs - frameZeroAt(nowNs);
        anchor(frameZeroNs, nowNs);
        ++m_reanchors;
        return movedNs;
    }
    if (nowNs - m_blockStartNs < kBlockNs)
        return 0;
    const qint64 offNs = m_blockEarliestNs - frameZeroAt(m_blockEarliestAtNs);
    // Lost time shows in every callback from then on; a starved audio thread
    // only in those of a block or so.
    m_lateBlocks = m_reports == ClockReports::Rendered && offNs >= kLostTimeNs ? m_lateBlocks + 1 : 0;
    if (m_lateBlocks >= 2) {
        anchor(m_blockEarliestNs, m_blockEarliestAtNs);
        ++m_reanchors;
        return offNs;
    }
    if (m_reports == ClockReports::Heard && absorbedStep(offNs, nowNs)) {
        // The fit starts again from here, the phase stays.
    } else if (m_lateBlocks == 0 && m_stepBlocks.count == 0) {
        if (m_reports == ClockReports::Heard) {
            m_levelNs -= offNs - m_lagNs; // later reports are measured from the new lag
            m_lagBeforeNs = m_lagNs;
            m_lagBeforeAtNs = m_lagAtNs;
            m_lagNs = offNs;
            m_lagAtNs = m_blockEarliestAtNs;
        }
        follow(nowNs);
    }
    m_blockStartNs = nowNs;
    m_blockEarliestNs = std::numeric_limits<qint64>::max();
    m_blockSumNs = m_blockSumAtNs = 0;
    m_blockReports = 0;
    return 0;
}

void StreamClock::noteUnderflow()
{
    watchForLoss(0);
}

void StreamClock::noteSkippedCycles()
{
    // A loss already watched for keeps its base.
    watchForLoss(m_watchingLoss ? m_lossBaseNs : m_levelNs);
}

void StreamClock::watchForLoss(qint64 baseNs)
{
    if (!m_anchored || m_reports != ClockReports::Heard)
        return;
    m_watchingLoss = true;
    m_lossBaseNs = baseNs;
    m_inPlaceReports = 0;
}

bool StreamClock::absorbedStep(qint64 offNs, qint64 nowNs)
{
    // A step is a jump from where the blocks lay before it, two blocks back
    // (a step within a block leaves that block halfway): a relation whose
    // rate has not caught up yet drifts off the reports slowly, by no step.
    const qint64 baseNs = m_stepBlocks.count > 0 ? m_stepBaseNs : m_lagBeforeNs;
    const qint64 baseAtNs = m_stepBlocks.count > 0 ? m_stepBaseAtNs : m_lagBeforeAtNs;
    const qint64 jumpNs = offNs - baseNs - unreachedDriftNs(baseAtNs, m_blockEarliestAtNs);
    const qint64 stepNs = m_rateMeasured ? kMeasuredStepNs : kStepNs;
    const int direction = jumpNs > stepNs ? 1 : jumpNs < -stepNs ? -1 : 0;
    const int agreeing = m_stepBlocks.take(jumpNs, direction);
    if (agreeing == 1) {
        m_stepBaseNs = baseNs;
        m_stepBaseAtNs = baseAtNs;
    }
    if (agreeing < 2)
        return false;
    m_reportOffsetNs += m_stepBlocks.meanNs();
    // Where the blocks would lie now without the step.
    const qint64 lagNs = m_stepBaseNs + unreachedDriftNs(m_stepBaseAtNs, m_blockEarliestAtNs);
    m_levelNs -= m_stepBlocks.meanNs() + (lagNs - m_lagNs); // the step is taken out of the reports from now on
    m_lagNs = m_lagBeforeNs = lagNs;
    m_lagAtNs = m_lagBeforeAtNs = m_blockEarliestAtNs;
    m_stepBlocks = {};
    m_fit = {};
    m_fit.originNs = nowNs;
    m_fit.originFrameZeroNs = frameZeroAt(nowNs);
    return true;
}

qint64 StreamClock::unreachedDriftNs(qint64 fromNs, qint64 toNs) const
{
    if (!m_rateMeasured)
        return 0;
    return std::llround((m_measuredNsPerS - m_driftNsPerS) * double(toNs - fromNs) / kNsPerSecond);
}

void StreamClock::follow(qint64 nowNs)
{
    if (m_reports == ClockReports::Heard) {
        followHeard(nowNs);
        return;
    }
    const double t = double(m_blockEarliestAtNs - m_fit.originNs) / kNsPerSecond;
    const double e = double(m_blockEarliestNs - m_fit.originFrameZeroNs);
    m_fit.blocks += 1;
    m_fit.sumT += t;
    m_fit.sumE += e;
    m_fit.sumTT += t * t;
    m_fit.sumTE += t * e;
    const double spanS = double(nowNs - m_fit.originNs) / kNsPerSecond;
    if (spanS < kFitSpanS)
        return;
    const double n = m_fit.blocks;
    const double meanT = m_fit.sumT / n, meanE = m_fit.sumE / n;
    const double slope = (m_fit.sumTE - n * meanT * meanE) / (m_fit.sumTT - n * meanT * meanT);
    // The drift changes from now on; the frames already placed stay where they are.
    m_phaseNs = frameZeroAt(nowNs);
    m_phaseAtNs = nowNs;
    m_driftNsPerS = std::clamp(slope, -kMostDriftNsPerS, kMostDriftNsPerS);
    const double tNow = double(nowNs - m_fit.originNs) / kNsPerSecond;
    const qint64 fittedNs = m_fit.originFrameZeroNs + std::llround(meanE + slope * (tNow - meanT));
    const qint64 offNs = fittedNs - m_phaseNs;
    if (offNs > kDeadBandNs)
        m_phaseNs += std::min(offNs - kDeadBandNs, kSlewNsPerBlock);
    else if (offNs < -kDeadBandNs)
        m_phaseNs -= std::min(-offNs - kDeadBandNs, kSlewNsPerBlock);
}

void StreamClock::followHeard(qint64 nowNs)
{
    m_blocks.add(m_blockEarliestAtNs, m_blockEarliestNs);
    double slope = 0;
    if (!m_blocks.slope(slope))
        return;
    slope = std::clamp(slope, -kMostDriftNsPerS, kMostDriftNsPerS);
    // The drift changes from now on; the frames already placed stay where they are.
    m_phaseNs = frameZeroAt(nowNs);
    m_phaseAtNs = nowNs;
    m_measuredNsPerS = slope;
    if (!m_rateMeasured) {
        // Until now the rate was a guess.
        m_rateMeasured = true;
        m_firstMeasureBlocksLeft = kFirstMeasureBlocks;
        m_firstMeasureStepNsPerS = std::abs(slope - m_driftNsPerS) / kFirstMeasureBlocks;
    }
    double mostStepNsPerS = kMostDriftStepNsPerS;
    if (m_firstMeasureBlocksLeft > 0) {
        --m_firstMeasureBlocksLeft;
        mostStepNsPerS = std::max(mostStepNsPerS, m_firstMeasureStepNsPerS);
    }
    const double beyondNs = double(std::abs(m_lagNs) - kDeadBandNs);
    const double catchUp = beyondNs > 0 ? std::min(beyondNs / kCatchUpS, kMostCatchUpNsPerS) : 0;
    const double target = slope + (m_lagNs > 0 ? catchUp : -catchUp);
    m_driftNsPerS += std::clamp(target - m_driftNsPerS, -mostStepNsPerS, mostStepNsPerS);
}

void StreamClock::BlockMeans::add(qint64 atNs, qint64 frameZeroNs)
{
    m_atNs[m_next] = atNs;
    m_frameZeroNs[m_next] = frameZeroNs;
    m_next = (m_next + 1) % kBlocks;
    m_count = std::min(m_count + 1, kBlocks);
}

void StreamClock::BlockMeans::shift(qint64 byNs)
{
    for (int i = 0; i < m_count; ++i)
        m_frameZeroNs[i] += byNs;
}

bool StreamClock::BlockMeans::slope(double &nsPerS) const
{
    if (m_count < kFirstBlocks)
        return false;
    // The median slope of every pair of blocks at least kLeastPairSpanNs
    // apart: a step in the reports is in fewer than half of them, and the
    // median of so many is nearly as steady as a straight-line fit.
    std::array<double, kBlocks * (kBlocks - 1) / 2> slopes;
    int n = 0;
    for (int i = 0; i < m_count; ++i) {
        for (int j = i + 1; j < m_count; ++j) {
            if (std::abs(m_atNs[j] - m_atNs[i]) >= kLeastPairSpanNs)
                slopes[n++] = double(m_frameZeroNs[j] - m_frameZeroNs[i]) * kNsPerSecond / double(m_atNs[j] - m_atNs[i]);
        }
    }
    if (n == 0)
        return false;
    std::nth_element(slopes.begin(), slopes.begin() + n / 2, slopes.begin() + n);
    nsPerS = slopes[n / 2];
    return true;
}

bool StreamClock::agrees(qint64 nowNs, qint64 frame) const
{
    return m_anchored
        && std::abs(timeOfFrameZero(nowNs, frame) - m_reportOffsetNs - frameZeroAt(nowNs) - m_lagNs - lossBaseNs())
        < lostTimeNs();
}

qint64 StreamClock::frameAt(qint64 timeNs) const
{
    if (!m_anchored)
        return kAtOnce;
    const qint64 scaled = (timeNs - frameZeroAt(timeNs)) * m_sampleRate;
    // Rounded to the nearest frame, halves up, for times before frame zero too.
    const qint64 half = kNsPerSecond / 2;
    return scaled >= 0 ? (scaled + half) / kNsPerSecond : -((-scaled + half - 1) / kNsPerSecond);
}
