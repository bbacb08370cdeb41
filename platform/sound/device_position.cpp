/*
 * Turns a device's or sound server's account of where it plays into how long after now the last
 * frame handed over is heard, and how much to hand a device next. Each function is plain
 * arithmetic returning -1 for input not to be trusted; SkippedCycles alone keeps the last call's
 * clock, rate and cycle.
 */
#include "sound/device_position.h"

#include <algorithm>

qint64 heardInNsFromPosition(const DevicePositionReading &reading, int sampleRate, qint64 framesWritten)
{
    if (!reading.accurate || reading.frequency == 0 || sampleRate <= 0)
        return -1;
    if (reading.ageNs < 0 || reading.ageNs > kStalestPositionNs)
        return -1;
    // The position in frames, rounded down: a frame is heard once it has begun.
    const qint64 seconds = qint64(reading.position / reading.frequency);
    const qint64 remainder = qint64(reading.position % reading.frequency);
    // Whole seconds and remainder keep the products small: position 150000 at 100000 a second and
    // 48000 Hz gives 48000 + 24000 = 72000.
    const qint64 playingFrame = seconds * sampleRate + remainder * sampleRate / qint64(reading.frequency);
    const qint64 queuedFrames = framesWritten - playingFrame;
    if (queuedFrames < 0 || queuedFrames * 1'000'000'000 / sampleRate > kMostQueuedNs)
        return -1;
    // With 76800 written, 4800 queued is 100 ms; a reading 2 ms old leaves 98 ms.
    return queuedFrames * 1'000'000'000 / sampleRate - reading.ageNs;
}

int framesToHand(int bufferFrames, int queuedFrames, int keepFrames)
{
    const int room = bufferFrames - queuedFrames;
    // Buffer 1000, queued 200, keep 960 gives 760; queued beyond keep gives 0.
    return std::clamp(keepFrames - queuedFrames, 0, std::max(room, 0));
}

qint64 heardInNsFromReport(const PipeWireTimeReport &report)
{
    if (report.graphRateNum == 0 || report.graphRateDenom == 0 || report.streamRate <= 0)
        return -1;
    const qint64 ageNs = report.nowNs - report.reportNs;
    if (ageNs < 0 || ageNs > kStalestPositionNs)
        return -1;
    const qint64 delayNs = report.delayTicks * qint64(report.graphRateNum) * 1'000'000'000 / report.graphRateDenom;
    const qint64 aheadNs = (report.queuedFrames + report.bufferedFrames) * 1'000'000'000 / report.streamRate;
    const qint64 heardInNs = aheadNs + delayNs - ageNs;
    if (heardInNs < 0 || heardInNs > kMostQueuedNs)
        return -1;
    return heardInNs;
}

bool SkippedCycles::note(qint64 ticks, quint32 ticksPerSecond, int cycleFrames, int streamRate)
{
    const bool judged = cycleFrames > 0 && cycleFrames == m_lastCycleFrames && m_lastTicks >= 0
        && ticksPerSecond == quint32(streamRate) && ticksPerSecond == m_lastTicksPerSecond;
    // With 1024-frame cycles, ticks moved by 2048 or more mean skipped cycles; the values are
    // stored even when the call is not judged.
    const bool skipped = judged && ticks - m_lastTicks >= 2 * qint64(cycleFrames);
    m_lastTicks = ticks;
    m_lastTicksPerSecond = ticksPerSecond;
    m_lastCycleFrames = cycleFrames;
    return skipped;
}

PulseHeardTime heardTimeFromPulseAnswer(const PulseTimingAnswer &answer)
{
    // A negative gap means the system clock went back, so transportNs stands in.
    const qint64 ageNs = answer.sinceTimestampNs >= 0 ? answer.sinceTimestampNs : answer.transportNs;
    const qint64 unreadNs = (answer.writtenFrames - answer.readFrames) * 1'000'000'000 / answer.sampleRate;
    return {answer.nowNs - ageNs, unreadNs + answer.sinkLatencyNs};
}
