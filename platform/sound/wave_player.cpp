/*
 * Keeps decoded sounds keyed by the address and size of their image bytes, and renders them into
 * an interleaved float buffer frame by frame. prepare() decodes or finds a sound; start(),
 * schedule() and startEarlier() choose what plays and from which output frame. render() walks the
 * buffer, switching to each scheduled start at its own frame and filling with silence once a sound
 * ends. A ring of up to kMostScheduled starts and a ring of the last kBegunRemembered begun frames
 * are shared by render(), moveScheduled() and firstBegunAfter().
 */
#include "sound/wave_player.h"

#include <algorithm>
#include <cstring>

WavePlayer::WavePlayer(const OutputFormat &format) : m_format(format)
{
    // Room for the kept bound plus the one sound prepare() adds before start() trims the list.
    m_sounds.reserve(kMostSoundsKept + 1);
}

const WavePlayer::Sound *WavePlayer::prepare(const QByteArray &image)
{
    // The counter orders sounds by last use, so forgetOldestSounds() can find the least recently
    // prepared one.
    ++m_uses;
    for (const auto &sound : m_sounds) {
        // Identity, not equality: an implicitly shared copy has the same data pointer, while equal
        // bytes in a separate buffer decode again.
        if (sound->image.constData() == image.constData() && sound->image.size() == image.size()) {
            sound->lastUse = m_uses;
            return sound.get();
        }
    }
    auto sound = std::make_unique<Sound>();
    sound->image = image;
    // A failed decode is still kept, with empty samples, so the same bad image is not decoded
    // again.
    sound->samples = decodeWaveImage(image, m_format);
    sound->lastUse = m_uses;
    m_sounds.push_back(std::move(sound));
    return m_sounds.back().get();
}

bool WavePlayer::isInUse(const Sound *sound) const
{
    if (sound == m_playing)
        return true;
    for (size_t i = 0; i < m_scheduledCount; ++i)
        if (m_scheduled[(m_scheduledFirst + i) % kMostScheduled].sound == sound)
            return true;
    return false;
}

// Brisquet plays three images; a bound keeps a stream of distinct images from
// growing memory from one stream to the next. A sound that plays or is
// scheduled is never freed.
void WavePlayer::forgetOldestSounds()
{
    // Each pass erases the unused sound with the lowest lastUse; if every sound left is playing or
    // scheduled, the list stays over the bound.
    while (m_sounds.size() > kMostSoundsKept) {
        auto oldest = m_sounds.end();
        for (auto it = m_sounds.begin(); it != m_sounds.end(); ++it) {
            if (!isInUse(it->get()) && (oldest == m_sounds.end() || (*it)->lastUse < (*oldest)->lastUse))
                oldest = it;
        }
        if (oldest == m_sounds.end())
            return;
        m_sounds.erase(oldest);
    }
}

void WavePlayer::begin(const Sound *sound, qint64 frame)
{
    // A null or undecodable sound silences the output rather than leaving the old one playing.
    m_playing = sound && sound->samples ? sound : nullptr;
    m_playingFrom = frame;
    m_positionSamples = 0;
    if (m_playing)
        m_begunFrames[m_begunCount++ % kBegunRemembered] = frame;
}

void WavePlayer::start(const Sound *sound)
{
    m_scheduledCount = 0;
    begin(sound, m_framesRendered);
    forgetOldestSounds();
}

int WavePlayer::dropScheduled()
{
    const int dropped = int(m_scheduledCount);
    m_scheduledCount = 0;
    return dropped;
}

void WavePlayer::moveScheduled(qint64 byFrames, qint64 mostLateFrames)
{
    size_t kept = 0;
    for (size_t i = 0; i < m_scheduledCount; ++i) {
        Start start = m_scheduled[(m_scheduledFirst + i) % kMostScheduled];
        start.frame += byFrames;
        // Example: a start at 1000 moved by -700 lands at 300; with 512 rendered and
        // mostLateFrames 100, 300 < 412, so it is dropped. Moved by -550, it lands at 450 and
        // starts late at the next render.
        if (start.frame < m_framesRendered - mostLateFrames) {
            ++m_droppedStarts;
            continue;
        }
        // Survivors are packed forward from m_scheduledFirst, keeping their order.
        m_scheduled[(m_scheduledFirst + kept) % kMostScheduled] = start;
        ++kept;
    }
    m_scheduledCount = kept;
}

std::optional<qint64> WavePlayer::firstBegunAfter(qint64 frame) const
{
    std::optional<qint64> first;
    for (size_t i = 0; i < std::min(m_begunCount, kBegunRemembered); ++i) {
        const qint64 begun = m_begunFrames[i];
        if (begun > frame && (!first || begun < *first))
            first = begun;
    }
    return first;
}

void WavePlayer::silence()
{
    m_playing = nullptr;
}

bool WavePlayer::startEarlier(const Sound *sound, qint64 frame)
{
    const qint64 lastBegun = m_begunCount > 0 ? m_begunFrames[(m_begunCount - 1) % kBegunRemembered] : -1;
    // A start at or before the last begun frame would rewrite output already given to another
    // sound.
    if (frame < 0 || frame >= m_framesRendered || frame <= lastBegun)
        return false;
    begin(sound, frame);
    if (m_playing) {
        // Kept while at its end, so renderAgain() still has it; render() lets it go.
        m_positionSamples = std::min(m_playing->samples->size(),
                                     static_cast<size_t>(m_framesRendered - frame) * m_format.channels);
    }
    return true;
}

void WavePlayer::renderAgain(float *out, qint64 fromFrame, int frames) const
{
    const size_t channels = static_cast<size_t>(m_format.channels);
    const size_t wanted = static_cast<size_t>(frames) * channels;
    std::fill_n(out, wanted, 0.0f);
    if (!m_playing)
        return;
    const std::vector<float> &samples = *m_playing->samples;
    // Frames before the sound began stay silent; for example, sound from 600 asked again from 500
    // skips 100 frames.
    const qint64 skipFrames = std::max<qint64>(0, m_playingFrom - fromFrame);
    if (skipFrames >= frames)
        return;
    const size_t from = static_cast<size_t>(fromFrame + skipFrames - m_playingFrom) * channels;
    if (from >= samples.size())
        return;
    const size_t count = std::min(wanted - static_cast<size_t>(skipFrames) * channels, samples.size() - from);
    std::memcpy(out + static_cast<size_t>(skipFrames) * channels, samples.data() + from, count * sizeof(float));
}

void WavePlayer::schedule(const Sound *sound, qint64 frame)
{
    // A full ring refuses the new start and counts it as dropped.
    if (m_scheduledCount == kMostScheduled) {
        ++m_droppedStarts;
        return;
    }
    m_scheduled[(m_scheduledFirst + m_scheduledCount) % kMostScheduled] = {sound, frame};
    ++m_scheduledCount;
}

void WavePlayer::restartStream()
{
    start(nullptr);
    m_framesRendered = 0;
    m_begunCount = 0;
    m_lateStarts = m_droppedStarts = 0;
}

void WavePlayer::render(float *out, int frames)
{
    const size_t channels = static_cast<size_t>(m_format.channels);
    int done = 0;
    while (done < frames) {
        int until = frames;
        if (m_scheduledCount > 0) {
            // Only the front start is checked, so starts are expected in frame order.
            const Start &next = m_scheduled[m_scheduledFirst];
            if (next.frame <= m_framesRendered + done) {
                // A start whose frame is already past begins at the current frame and is counted
                // as late.
                if (next.frame < m_framesRendered + done)
                    ++m_lateStarts; // its frame is already out: it starts here
                begin(next.sound, m_framesRendered + done);
                m_scheduledFirst = (m_scheduledFirst + 1) % kMostScheduled;
                --m_scheduledCount;
                continue;
            }
            // The pass stops at the next start's frame inside this buffer; for example, a start at
            // 300 on a 512-frame buffer from frame 0 renders frames 0 to 299 first.
            until = static_cast<int>(std::min<qint64>(frames, next.frame - m_framesRendered));
        }
        float *to = out + static_cast<size_t>(done) * channels;
        const size_t wanted = static_cast<size_t>(until - done) * channels;
        size_t written = 0;
        if (m_playing) {
            const std::vector<float> &samples = *m_playing->samples;
            written = std::min(wanted, samples.size() - m_positionSamples);
            std::memcpy(to, samples.data() + m_positionSamples, written * sizeof(float));
            m_positionSamples += written;
            // The sound is let go once it has fully played, so the rest of the buffer is silent.
            if (m_positionSamples == samples.size())
                m_playing = nullptr;
        }
        std::fill(to + written, to + wanted, 0.0f);
        done = until;
    }
    m_framesRendered += frames;
}
