// StreamClock: which output frame is due at a given time on
// monotonic_clock.h's clock, learned from the audio thread's reports of what
// it has rendered (or what is being heard) when. Pure arithmetic: no device,
// no thread, no allocation, so tests drive it with made-up callbacks.
#pragma once

#include <QtGlobal>

#include <array>
#include <cstdlib>
#include <limits>

// The relation between the monotonic clock and the output stream's frame
// counter: which stream frame is due at a given time (the device's own,
// constant latency aside). It is fed from the audio thread after each
// callback: a callback that ran at now and has rendered frames up to
// renderedEnd says frame 0 was due at now - renderedEnd / rate, or later.
// (A stream that knows what is heard passes the frame heard at now instead:
// the relation is then the one of what is heard.)
//  - It anchors once the callbacks have come steadily for kSettleNs +
//    kWarmUpNs (a sound server may hold a new stream back for a second, then
//    fill its buffer in a burst, or take its first frames slower than they
//    play), on the earliest callback after the first kSettleNs of that.
//  - Callbacks come late and in bursts by a few milliseconds, so only the
//    earliest callback of each half-second block counts. A device's clock
//    runs apart from the monotonic clock (PulseAudio's null sink by 150 to
//    600 ppm, sound cards by tens): once the blocks span kFitSpanS, the
//    relation drifts at the rate a straight-line fit through them gives
//    (until then, at the rate the device's previous stream measured), so
//    clicks stay with the ticks, their spacing changing smoothly by that
//    rate. Its phase follows the fit only where that lies more than
//    kDeadBandNs away, by at most kSlewNsPerBlock (under a frame per
//    interval even at 30 bpm).
//  - Two blocks in a row whose earliest callbacks are kLostTimeNs or more
//    late mean the stream lost that much time (an underrun): it is anchored
//    anew, so one glitch does not shift every later click. A single late
//    block is a starved audio thread and changes nothing.
//  - A callback more than kFarAheadNs early means frames would be rendered
//    before their clicks are placed: it is anchored anew at once.
//  - After anchoring anew the drift stays, and the fit starts again.
// Fed with what is heard (ClockReports::Heard: the server's own account of
// where each frame sounds), the relation moves only where the stream really
// lost or skipped time, not when the server's latency changes or a callback
// is late:
//  - Every report counts, early ones as much as late ones: a block is its
//    reports' mean, and so is the anchor of a warm-up.
//  - kOffReports reports in a row kLostTimeNs or more off, the same way and
//    within kAgreeNs of each other, anchor it anew at once, moved by their
//    mean: the server has said so, there is nothing to wait for. After the
//    stream said it ran dry (noteUnderflow()), kStepNs off is enough (and a
//    report that far off does not agree), until kOffReports reports in a
//    row lie where they did. A loss under kStepNs is taken for the server's
//    account, as any step. After the stream skipped cycles
//    (noteSkippedCycles()), the same, the move measured from where the
//    reports lay just before: a step of the server's account that came with
//    the graph's cycle changing and is not taken out yet is not time lost.
//  - Smaller steps of the server's account are taken out (kStepNs, and
//    kMeasuredStepNs once the rate is measured).
//  - The first measure (BlockMeans::kFirstBlocks in) moves the rate from
//    its guess to the fit's over kFirstMeasureBlocks blocks: taken at once,
//    a guess 300 ppm off would lengthen every interval by 6.6 frames at 120
//    bpm from one beat to the next, a kink in the session's grid; spread
//    over 20 s, each interval differs from the one before by a sixth of a
//    frame. What the relation has not followed by then (4.5 ms at 300 ppm,
//    with what built up before the measure) is heardLagNs().
//  - Then the rate changes by at most kMostDriftStepNsPerS a block, toward the
//    fit's, and toward the reports' phase only where that lies more than
//    kDeadBandNs away: the server's reports wander by a millisecond and step
//    when other streams come and go, and a click train that followed them
//    would move against what is really heard (at 120 bpm, a rate 10 ppm off
//    for 2.5 s is a sample). What the relation has not followed yet is
//    heardLagNs(): what shows a click when it is heard adds it.
//  - The far-ahead and late-block rules are for callback timing only.
enum class ClockReports { Rendered, Heard };

class StreamClock
{
public:
    static constexpr qint64 kAtOnce = std::numeric_limits<qint64>::min();
    static constexpr qint64 kSettleNs = 50'000'000;
    static constexpr qint64 kWarmUpNs = 50'000'000;
    static constexpr qint64 kBlockNs = 500'000'000;
    // The first fit: over 5 s the blocks' earliest callbacks (PulseAudio:
    // within 0.3 ms of each other) give the rate within about 30 ppm.
    static constexpr double kFitSpanS = 5.0;
    static constexpr double kMostDriftNsPerS = 2'000'000.0; // 2000 ppm: beyond that, a broken clock
    static constexpr qint64 kDeadBandNs = 4'000'000;
    static constexpr qint64 kSlewNsPerBlock = 5'000;
    static constexpr qint64 kLostTimeNs = 10'000'000;
    // Warming up: kSlowCallbacks callbacks in a row, each kSlowByNs or more
    // later than their frames say, are a stream slower than real time.
    static constexpr qint64 kSlowByNs = 1'000'000;
    static constexpr int kSlowCallbacks = 3;
    // The schedule latency, less a device buffer and the UI thread's wake-up jitter.
    static constexpr qint64 kFarAheadNs = 10'000'000;
    // Heard reports: one report off is a report taken at a bad moment; two are the stream.
    static constexpr int kOffReports = 2;
    // ... and they agree within this on how far it moved.
    static constexpr qint64 kAgreeNs = 2'000'000;
    // Heard reports: two blocks in a row more than this off the relation,
    // and agreeing, but short of lost time, are the server's account of its
    // latency that changed (PipeWire's, by a 256-frame cycle, when another
    // stream changes the graph's cycle), not frames heard at another time:
    // later reports are taken less that, and the rate fit starts again, the
    // phase unmoved.
    static constexpr qint64 kStepNs = 3'000'000;
    // ... and, once the rate is measured (a drift then moves the reports by
    // well under a tenth of a millisecond a second), a jump of this much:
    // PulseAudio's account steps by 0.8 to 1.4 ms when another stream starts
    // or stops, with no step in what is heard, and a light that followed it
    // would come that much off its click.
    static constexpr qint64 kMeasuredStepNs = 500'000;
    // Heard reports: how far the rate moves a block (2 ppm: a tick interval
    // changes by 0.05 frames at 120 bpm), and how fast it closes the phase
    // beyond the dead band: a twentieth of it a second, at most 20 ppm.
    static constexpr double kMostDriftStepNsPerS = 2'000.0;
    static constexpr int kFirstMeasureBlocks = 40; // 20 s
    static constexpr double kCatchUpS = 20.0;
    static constexpr double kMostCatchUpNsPerS = 20'000.0;

    // driftNsPerS: the device's drift as measured before, 0 if unknown.
    explicit StreamClock(int sampleRate, double driftNsPerS = 0, ClockReports reports = ClockReports::Rendered)
        : m_sampleRate(sampleRate), m_driftNsPerS(driftNsPerS), m_reports(reports)
    {
    }

    // frame: the end of what was rendered at nowNs, or (Heard) the frame heard at nowNs.
    // Returns how far this report moved an anchored relation, in ns
    // (positive: the stream's frames now sound later, the time it lost), 0
    // where it did not anchor it anew.
    qint64 noteRendered(qint64 nowNs, qint64 frame);
    // Heard reports: the stream ran dry; the next reports tell what it lost.
    void noteUnderflow();
    // Heard reports: the stream skipped cycles; the next reports tell what it lost.
    void noteSkippedCycles();
    // kAtOnce until anchored.
    qint64 frameAt(qint64 timeNs) const;
    // Whether a report (as noteRendered() takes it) lies within kLostTimeNs
    // of the relation (kStepNs after an underflow).
    bool agrees(qint64 nowNs, qint64 frame) const;
    bool isAnchored() const { return m_anchored; }
    int reanchors() const { return m_reanchors; }
    // How far the frame-zero time moves per second (negative: the device runs fast).
    double driftNsPerS() const { return m_driftNsPerS; }
    // The same as last measured, for the device's next stream to start
    // from: the rate itself may not have reached it yet.
    double measuredDriftNsPerS() const { return m_rateMeasured ? m_measuredNsPerS : m_driftNsPerS; }
    // Heard reports: how much later than the relation the reports (their
    // steps taken out) say a frame is heard, over the last block; 0 until then.
    qint64 heardLagNs() const { return m_lagNs; }

private:
    // Offsets in a row off the relation the same way (direction +1 later,
    // -1 earlier, 0 not off), each within kAgreeNs of the one before.
    struct AgreeingRun
    {
        int count = 0;
        int direction = 0;
        qint64 lastNs = 0;
        qint64 sumNs = 0;
        // Takes one offset; returns how many agree so far.
        int take(qint64 offNs, int offDirection)
        {
            if (offDirection == 0 || offDirection != direction || std::abs(offNs - lastNs) > kAgreeNs) {
                count = 0;
                sumNs = 0;
            }
            direction = offDirection;
            lastNs = offNs;
            if (offDirection != 0) {
                ++count;
                sumNs += offNs;
            }
            return count;
        }
        qint64 meanNs() const { return sumNs / count; }
    };

    // Heard reports: the means of the last kBlocks blocks, for the rate.
    class BlockMeans
    {
    public:
        static constexpr int kBlocks = 40;     // 20 s
        static constexpr int kFirstBlocks = 10; // 5 s: the first measure
        static constexpr qint64 kLeastPairSpanNs = 900'000'000; // two blocks
        void add(qint64 atNs, qint64 frameZeroNs);
        // Moves every mean kept, as the stream's frames moved (lost time).
        void shift(qint64 byNs);
        // The median slope of pairs of blocks: false until kFirstBlocks.
        bool slope(double &nsPerS) const;

    private:
        std::array<qint64, kBlocks> m_atNs{};
        std::array<qint64, kBlocks> m_frameZeroNs{};
        int m_count = 0;
        int m_next = 0;
    };

    // Sums for the straight-line fit through the blocks' earliest callbacks.
    struct Fit
    {
        qint64 originNs = 0;
        qint64 originFrameZeroNs = 0;
        double blocks = 0, sumT = 0, sumE = 0, sumTT = 0, sumTE = 0; // t in s, e in ns
    };

    qint64 timeOfFrameZero(qint64 nowNs, qint64 renderedEnd) const;
    void warmUp(qint64 nowNs, qint64 renderedEnd, qint64 frameZeroNs);
    // One report into the warm-up's anchor or a block since sinceNs: its
    // frame-zero time valueNs, as seen at atNs.
    void takeReport(qint64 sinceNs, qint64 nowNs, qint64 frameZeroNs, qint64 &valueNs, qint64 &atNs);
    void anchor(qint64 frameZeroNs, qint64 atNs);
    void follow(qint64 nowNs);
    void followHeard(qint64 nowNs);
    bool absorbedStep(qint64 offNs, qint64 nowNs);
    // Heard reports: a loss is looked for in the next reports, measured from baseNs.
    void watchForLoss(qint64 baseNs);
    // Heard reports: how far the blocks drift off the relation from one time
    // to another by the rate measured and not yet reached (as it moves to
    // its first measure, up to a millisecond a second).
    qint64 unreachedDriftNs(qint64 fromNs, qint64 toNs) const;
    qint64 frameZeroAt(qint64 timeNs) const;
    // How far off a heard report must lie to be time lost: less after an underflow or skipped cycles.
    qint64 lostTimeNs() const { return m_watchingLoss ? kStepNs : kLostTimeNs; }
    // Where a heard report's move is measured from: after skipped cycles, where the reports lay before.
    qint64 lossBaseNs() const { return m_watchingLoss ? m_lossBaseNs : 0; }

    qint64 m_sampleRate;
    bool m_anchored = false;
    // The relation: frame 0 was due at m_phaseNs as seen at m_phaseAtNs, moving by the drift.
    qint64 m_phaseNs = std::numeric_limits<qint64>::max();
    qint64 m_phaseAtNs = 0;
    double m_driftNsPerS;
    Fit m_fit;
    // Warming up: since when callbacks have come steadily, the last one's
    // frame-zero time, and how many callbacks in a row each came later than
    // the one before said they would.
    qint64 m_steadySinceNs = 0;
    qint64 m_lastFrameZeroNs = 0;
    int m_slowCallbacks = 0;
    qint64 m_lastCallbackNs = 0;
    qint64 m_lastRenderedEnd = 0;
    // Anchored: the block of callbacks under way.
    qint64 m_blockStartNs = 0;
    qint64 m_blockEarliestNs = 0;
    qint64 m_blockEarliestAtNs = 0;
    // Heard reports: the block's sums, from m_blockStartNs, for its mean.
    double m_blockSumNs = 0, m_blockSumAtNs = 0;
    int m_blockReports = 0;
    int m_lateBlocks = 0; // in a row, kLostTimeNs or more late
    int m_reanchors = 0;
    ClockReports m_reports;
    // Heard reports: the reports in a row kLostTimeNs or more off the
    // relation, the blocks in a row off by a step, and the steps taken out of
    // later reports so far.
    AgreeingRun m_offReports;
    AgreeingRun m_stepBlocks;
    qint64 m_reportOffsetNs = 0;
    // Heard reports: the last block's offset from the relation, the blocks
    // the rate is measured from, and whether it has been yet.
    qint64 m_lagNs = 0;
    qint64 m_lagBeforeNs = 0; // the block's before that
    qint64 m_stepBaseNs = 0;  // where the blocks lay before the step under way
    qint64 m_lagAtNs = 0, m_lagBeforeAtNs = 0, m_stepBaseAtNs = 0; // when each was
    BlockMeans m_blocks;
    bool m_rateMeasured = false;
    // Heard reports: the last measure, the blocks left to reach the first,
    // and how far the rate moves toward it each.
    double m_measuredNsPerS = 0;
    int m_firstMeasureBlocksLeft = 0;
    double m_firstMeasureStepNsPerS = 0;
    // Heard reports: since an underflow or skipped cycles, and how many reports in a row since lay where they did.
    bool m_watchingLoss = false;
    int m_inPlaceReports = 0;
    // Heard reports: where those in place lay lately, from the lag (the mean
    // of the last kLevelReports, since the last that lay more than half of
    // kStepNs from the others), and where that was when the stream skipped
    // cycles (0 after an underflow): the move is measured from there.
    static constexpr int kLevelReports = 8;
    qint64 m_levelNs = 0;
    int m_levelReports = 0;
    qint64 m_lossBaseNs = 0;
};
