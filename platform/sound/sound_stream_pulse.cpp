// The stream on a PulseAudio server (or PipeWire's PulseAudio server),
// through libpulse's threaded main loop. The server asks for output when its
// buffer for the stream runs low, as steadily as the device consumes it.
// After each write the stream asks the server for its timing; each answer
// says which frame the device was playing when the server gave it (what the
// server had read of the stream, less the device's latency), and the stream
// reports that, at the time the answer's own timestamp gives, with the
// frames written so far. (libpulse's interpolated playing position,
// between answers, runs at a rate of its own guessing:
// with the cores busy it ran 1000 ppm off between answers and stepped back
// at each, a sawtooth of 5 ms; after Brisquet was held up it stayed ahead
// for as long as the hold.) Output it has written but the server has not
// read yet can be written again: a Stop takes back the clicks the server
// holds, and a session's first click, placed before the stream's timing is
// known, lands in the buffer the server already holds instead of waiting
// behind it. An answer that cannot say (the stream refills after an
// underflow) is asked for again kTimingAskNs later, not at the next write
// (80 ms on): a session's click waits for it after a hold. The server's word
// that the stream ran dry goes to the feed: the answers after it say what
// the stream lost, and a loss of a few milliseconds is not the server's
// account changing.
//
// Every callback runs on the loop's thread, with the loop's lock held; the
// UI thread never takes that lock. Its requests wait in the feed's queue,
// taken before each write and whenever it wakes the loop (through an
// eventfd the loop watches) to write again what they change. The loop's
// thread runs real-time where the system allows it.
//
// The connection is made when the stream opens, corked (ahead of a session,
// or when it starts), and dropped when the stream closes. A corked stream
// writes nothing. A server that does not answer within kConnectTimeoutMs
// counts as none. A server that goes away makes the stream lost; it is not
// reconnected here.
#include "sound/device_position.h"
#include "sound/sound_stream.h"

#include "system/monotonic_clock.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <sched.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kFrameBytes = kChannels * int(sizeof(float));
// The server's buffer for the stream, the device's latency included (the
// stream asks the server to adjust the device to it), how much the server
// asks for at a time, and how far ahead of the server's reading a click is
// written into that buffer (the write takes a few milliseconds to arrive).
struct BufferSizes
{
    int bufferMs;
    int requestMs;
    int rewriteMarginMs;
};
// PulseAudio: the stream wakes about 30 times a second, and a click is heard
// about 40 ms after its beat was due (55 ms when Brisquet plays alone: the
// device then keeps 20 ms). PulseAudio takes back from the device what it
// already read, should a click come later than the margin.
constexpr BufferSizes kPulseAudioSizes{200, 80, 20};
// PipeWire's PulseAudio server makes the request its graph's cycle and takes
// up to a cycle at a time, and it cannot take back what the graph read. With
// 30 to 80 ms requests and no other stream playing, the light wandered by
// ±20 ms around its click, so PipeWire gets small sizes: the stream wakes
// about 67 times a second, a click is heard about 46 ms after its beat. (The
// server's own choice of request, 10 ms, cost twice the CPU; 20 ms requests
// in a 40 ms buffer made PulseAudio's null sink run 1800 ppm fast.)
constexpr BufferSizes kPipeWireSizes{40, 15, 20};
// Opening runs on the sound output's worker, not the window's thread: a
// server slow to answer (still starting, or held up) is waited for, rather
// than passed over for SDL's output, which would wait on the same server
// and then hold the session on a stream that cannot tell when it is heard.
constexpr int kConnectTimeoutMs = 10000;
// A start waits this long at most for the server to confirm it.
constexpr int kStartTimeoutMs = 100;
// While the server's answers cannot say what is heard, it is asked again this often.
constexpr qint64 kTimingAskNs = 20'000'000;
// The loop's thread's real-time priority: one below what PulseAudio's own
// threads take by default (5), so that the server runs first.
constexpr int kRealtimePriority = 4;

// The calling thread, real-time where the system allows it (a real-time
// priority limit, or the capability to set any): with both cores busy, the
// loop's thread at normal priority now and then wrote too late and the
// stream ran dry. Elsewhere it stays as it is. A child process does not
// inherit it.
void runCallingThreadRealtime()
{
    int priority = kRealtimePriority;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
        priority = std::min(priority, int(limit.rlim_cur));
    sched_param parameters{};
    parameters.sched_priority = priority;
    sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &parameters); // 0: the calling thread
}

class PulseStream final : public SoundStream
{
public:
    explicit PulseStream(StreamFeed &feed) : m_feed(feed) {}

    ~PulseStream() override
    {
        if (!m_loop)
            return;
        pa_threaded_mainloop_stop(m_loop); // no callback runs after this
        if (m_timingRetry)
            pa_threaded_mainloop_get_api(m_loop)->time_free(m_timingRetry);
        if (m_wakeEvent)
            pa_threaded_mainloop_get_api(m_loop)->io_free(m_wakeEvent);
        if (m_stream) {
            pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        pa_threaded_mainloop_free(m_loop);
        if (m_wakeFd >= 0)
            close(m_wakeFd);
    }

    bool open(const char *appName)
    {
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop)
            return false;
        pa_proplist *properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, appName);
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
        m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), appName, properties);
        pa_proplist_free(properties);
        if (!m_context)
            return false;
        pa_context_set_state_callback(m_context, &PulseStream::onContextState, this);
        // No autospawn: a server that is not running is no server.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        if (pa_threaded_mainloop_start(m_loop) < 0)
            return false;

        pa_threaded_mainloop_lock(m_loop);
        const bool ready = waitFor([this] {
            const pa_context_state_t state = pa_context_get_state(m_context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        }) && pa_context_get_state(m_context) == PA_CONTEXT_READY;
        const bool opened = ready && openStream(appName, askServersSizes());
        if (opened) {
            // The UI thread's wake-ups: a write to the eventfd never waits.
            m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (m_wakeFd >= 0)
                m_wakeEvent = pa_threaded_mainloop_get_api(m_loop)->io_new(
                    pa_threaded_mainloop_get_api(m_loop), m_wakeFd, PA_IO_EVENT_INPUT, &PulseStream::onWake, this);
            // Made once, here: the loop's thread only restarts it.
            m_timingRetry = pa_context_rttime_new(
                m_context, PA_USEC_INVALID,
                [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata) {
                    auto *self = static_cast<PulseStream *>(userdata);
                    if (!self->m_timingAsked)
                        self->requestTiming(monotonicNowNs());
                },
                this);
        }
        pa_threaded_mainloop_unlock(m_loop);
        return opened && m_wakeEvent;
    }

    OutputFormat format() const override { return {kRate, kChannels}; }

    // The stream may have waited corked for a long while; it plays from the
    // moment it is uncorked. Waits (at most kStartTimeoutMs) for the server
    // to say so and for its timing then, so that the first report, and the
    // first click placed by it, tells when the stream is really heard.
    void start() override
    {
        pa_threaded_mainloop_lock(m_loop);
        m_started = true;
        // The server's requests so far went unanswered: answer them now.
        if (const size_t writable = pa_stream_writable_size(m_stream); writable != size_t(-1) && writable > 0)
            write(writable);
        const auto signalLoop = [](pa_stream *, int, void *userdata) {
            pa_threaded_mainloop_signal(static_cast<PulseStream *>(userdata)->m_loop, 0);
        };
        for (pa_operation *op : {pa_stream_cork(m_stream, 0, signalLoop, this),
                                 pa_stream_update_timing_info(m_stream, signalLoop, this)}) {
            if (!op)
                continue;
            waitFor([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, kStartTimeoutMs);
            pa_operation_cancel(op); // no callback after this, done or not
            pa_operation_unref(op);
        }
        report();
        pa_threaded_mainloop_unlock(m_loop);
    }

    bool isLost() const override { return m_lost.load(std::memory_order_relaxed); }
    bool tellsHeardTime() const override { return true; }
    qint64 estimatedHeardInNs() const override
    {
        const qint64 reported = m_reportedLatencyNs.load(std::memory_order_relaxed);
        return reported >= 0 ? reported : m_targetLatencyNs;
    }
    qint64 leadNs() const override { return m_leadNs; }

    bool canRewrite() const override { return !isLost(); }

    void wake() override
    {
        const std::uint64_t one = 1;
        // Fails only when 2^64 - 2 wake-ups are pending: the loop wakes anyway.
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }

    // What the server has surely not read: all but the least it keeps,
    // less the margin (all of it while the server holds the stream back).
    qint64 firstRewritableFrame() const override
    {
        return std::max<qint64>(0, m_written.load(std::memory_order_relaxed) - m_rewritableFrames);
    }

private:
    // The loop's thread, as the UI thread woke it.
    static void onWake(pa_mainloop_api *, pa_io_event *, int fd, pa_io_event_flags_t, void *userdata)
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
        static_cast<PulseStream *>(userdata)->takeRequests();
    }

    // With the lock held: the UI thread's requests, and what they change
    // of the output already written, written again.
    void takeRequests()
    {
        if (!m_started)
            return; // the UI thread has no stream before start()
        const qint64 written = m_written.load(std::memory_order_relaxed);
        for (qint64 from = m_feed.takeRequests(written); from < written && !m_lost;
             from = m_feed.takeRequests(written))
            rewriteFrom(from);
    }

    // With the lock held: the output from frame to what was written is
    // written again at its place; the server replaces what it had not read
    // yet (and takes back from the device what it had, where it can).
    void rewriteFrom(qint64 frame)
    {
        const qint64 written = m_written.load(std::memory_order_relaxed);
        // Counted back from the server's write index rather than at an
        // absolute place: the server's index need not be Brisquet's count.
        qint64 backBytes = (written - frame) * kFrameBytes;
        while (!m_lost && frame < written) {
            size_t bytes = size_t(written - frame) * kFrameBytes;
            void *data = nullptr;
            if (pa_stream_begin_write(m_stream, &data, &bytes) < 0 || !data)
                return;
            // The server's memory blocks may hold less than was asked for.
            const int frames = int(std::min<qint64>(qint64(bytes) / kFrameBytes, written - frame));
            m_feed.renderAgain(static_cast<float *>(data), frame, frames);
            if (pa_stream_write(m_stream, data, size_t(frames) * kFrameBytes, nullptr, -backBytes, PA_SEEK_RELATIVE) < 0)
                return;
            backBytes = 0; // the next piece follows this one
            frame += frames;
        }
    }

    // With the lock held: waits for done(), woken by the callbacks, or by a
    // timer event of the loop's own once timeoutMs have passed.
    template <typename Condition>
    bool waitFor(Condition done, int timeoutMs = kConnectTimeoutMs)
    {
        m_timedOut = false;
        pa_time_event *timeout = pa_context_rttime_new(
            m_context, pa_rtclock_now() + pa_usec_t(timeoutMs) * 1000,
            [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata) {
                auto *self = static_cast<PulseStream *>(userdata);
                self->m_timedOut = true;
                pa_threaded_mainloop_signal(self->m_loop, 0);
            },
            this);
        while (!done() && !m_timedOut)
            pa_threaded_mainloop_wait(m_loop);
        if (timeout)
            pa_threaded_mainloop_get_api(m_loop)->time_free(timeout);
        return done();
    }

    // With the lock held: the sizes for the server that answered (PipeWire's
    // where the server does not say what it is).
    BufferSizes askServersSizes()
    {
        pa_operation *op = pa_context_get_server_info(
            m_context,
            [](pa_context *, const pa_server_info *info, void *userdata) {
                auto *self = static_cast<PulseStream *>(userdata);
                self->m_serverName = info && info->server_name ? info->server_name : "";
                self->m_serverAnswered = true;
                pa_threaded_mainloop_signal(self->m_loop, 0);
            },
            this);
        if (!op)
            return kPipeWireSizes;
        const bool answered = waitFor([this] { return m_serverAnswered; });
        pa_operation_cancel(op); // no callback after this, answered or not
        pa_operation_unref(op);
        // PipeWire's server calls itself "PulseAudio (on PipeWire 0.3.65)".
        if (!answered || m_serverName.empty() || m_serverName.find("PipeWire") != std::string::npos)
            return kPipeWireSizes;
        return kPulseAudioSizes;
    }

    bool openStream(const char *appName, const BufferSizes &sizes)
    {
        const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, kRate, kChannels};
        m_stream = pa_stream_new(m_context, appName, &sampleFormat, nullptr);
        if (!m_stream)
            return false;
        pa_stream_set_state_callback(m_stream, &PulseStream::onStreamState, this);
        pa_stream_set_write_callback(m_stream, &PulseStream::onWrite, this);
        pa_stream_set_underflow_callback(
            m_stream, [](pa_stream *, void *userdata) { static_cast<PulseStream *>(userdata)->m_feed.noteUnderflow(); },
            this);
        pa_buffer_attr attributes;
        attributes.maxlength = uint32_t(-1);
        attributes.tlength = uint32_t(kRate * sizes.bufferMs / 1000 * kFrameBytes);
        attributes.prebuf = uint32_t(-1);
        attributes.minreq = uint32_t(kRate * sizes.requestMs / 1000 * kFrameBytes);
        attributes.fragsize = uint32_t(-1);
        const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(m_stream, nullptr, &attributes, flags, nullptr, nullptr) < 0)
            return false;
        if (!waitFor([this] {
                const pa_stream_state_t state = pa_stream_get_state(m_stream);
                return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
            })
            || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return false;
        if (const pa_buffer_attr *obtained = pa_stream_get_buffer_attr(m_stream)) {
            // A frame is written when the server's buffer has room for it,
            // a buffer ahead of the server's reading.
            const qint64 bufferNs = qint64(obtained->tlength / kFrameBytes) * 1'000'000'000 / kRate;
            m_leadNs = qint64(sizes.rewriteMarginMs) * 1'000'000 - bufferNs;
            // Between requests the server's buffer runs down by a request.
            m_rewritableFrames = qint64(obtained->tlength / kFrameBytes) - qint64(obtained->minreq / kFrameBytes)
                - qint64(kRate) * sizes.rewriteMarginMs / 1000;
            m_targetLatencyNs = bufferNs;
        }
        return true;
    }

    static void onContextState(pa_context *context, void *userdata)
    {
        auto *self = static_cast<PulseStream *>(userdata);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY)
            runCallingThreadRealtime(); // the loop's thread, once connected
        if (!PA_CONTEXT_IS_GOOD(state))
            self->m_lost.store(true, std::memory_order_relaxed);
        pa_threaded_mainloop_signal(self->m_loop, 0);
    }

    static void onStreamState(pa_stream *stream, void *userdata)
    {
        auto *self = static_cast<PulseStream *>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            self->m_lost.store(true, std::memory_order_relaxed);
        pa_threaded_mainloop_signal(self->m_loop, 0);
    }

    // The loop's thread, with the lock held: the server wants bytes more.
    static void onWrite(pa_stream *, size_t bytes, void *userdata)
    {
        auto *self = static_cast<PulseStream *>(userdata);
        if (!self->m_started)
            return; // corked until start(): the server waits
        self->takeRequests();
        self->write(bytes);
        self->askForTiming();
    }


    // With the lock held.
    void write(size_t bytes)
    {
        // All the server asked for, in as many of its memory blocks as that takes.
        while (bytes >= size_t(kFrameBytes)) {
            size_t chunk = bytes;
            void *data = nullptr;
            if (pa_stream_begin_write(m_stream, &data, &chunk) < 0 || !data)
                return;
            const int frames = int(std::min(chunk, bytes) / kFrameBytes);
            if (frames == 0) {
                pa_stream_cancel_write(m_stream);
                return;
            }
            m_feed.render(static_cast<float *>(data), frames);
            if (pa_stream_write(m_stream, data, size_t(frames) * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            m_written.store(m_written.load(std::memory_order_relaxed) + frames, std::memory_order_relaxed);
            bytes -= size_t(frames) * kFrameBytes;
        }
    }

    // With the lock held: one timing answer at a time, asked for after each
    // write, and where the last could not say what is heard, again
    // kTimingAskNs after that answer (m_timingRetry).
    void askForTiming()
    {
        const qint64 nowNs = monotonicNowNs();
        if (m_timingAsked || (!m_timingKnown && nowNs - m_timingAskedAtNs < kTimingAskNs))
            return;
        requestTiming(nowNs);
    }

    void requestTiming(qint64 nowNs)
    {
        m_timingAskedAtNs = nowNs;
        if (pa_operation *op = pa_stream_update_timing_info(
                m_stream,
                [](pa_stream *, int, void *userdata) {
                    auto *self = static_cast<PulseStream *>(userdata);
                    self->m_timingAsked = false;
                    self->report();
                },
                this)) {
            m_timingAsked = true;
            pa_operation_unref(op);
        }
    }

    // With the lock held, as an answer comes: when it was current, and how
    // long the last frame written takes to be heard from then (what the
    // server had not read of it, then the device's latency and what the
    // server holds between). Not known while the server does not play the
    // stream (corked, or refilling after an underflow).
    void report()
    {
        const qint64 nowNs = monotonicNowNs();
        timeval wallNow{};
        pa_gettimeofday(&wallNow);
        const pa_timing_info *timing = pa_stream_get_timing_info(m_stream);
        m_timingKnown = m_started && timing && timing->playing && !timing->read_index_corrupt;
        if (!m_timingKnown) {
            m_feed.noteTiming(nowNs, m_written.load(std::memory_order_relaxed), -1);
            if (m_timingRetry)
                pa_context_rttime_restart(m_context, m_timingRetry,
                                          pa_rtclock_now() + pa_usec_t(kTimingAskNs / 1000));
            return;
        }
        PulseTimingAnswer answer;
        answer.nowNs = nowNs;
        const qint64 sinceTimestampNs = qint64(pa_timeval_diff(&wallNow, &timing->timestamp)) * 1000;
        const bool timestampPast = pa_timeval_cmp(&timing->timestamp, &wallNow) <= 0;
        answer.sinceTimestampNs = timestampPast ? sinceTimestampNs : -sinceTimestampNs;
        answer.transportNs = qint64(timing->transport_usec) * 1000;
        answer.readFrames = qint64(timing->read_index) / kFrameBytes;
        answer.sinkLatencyNs = qint64(timing->sink_usec) * 1000;
        answer.writtenFrames = m_written.load(std::memory_order_relaxed);
        answer.sampleRate = kRate;
        const PulseHeardTime heard = heardTimeFromPulseAnswer(answer);
        m_reportedLatencyNs.store(heard.heardInNs, std::memory_order_relaxed);
        m_feed.noteTiming(heard.atNs, answer.writtenFrames, heard.heardInNs);
    }

    StreamFeed &m_feed;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    bool m_started = false;    // with the lock
    bool m_timedOut = false;   // with the lock
    bool m_timingAsked = false; // a timing answer is on its way, with the lock
    bool m_timingKnown = false; // the last said what is heard, with the lock
    qint64 m_timingAskedAtNs = 0; // when the last was asked for, with the lock
    pa_time_event *m_timingRetry = nullptr; // asks again while the answers cannot say
    bool m_serverAnswered = false; // with the lock
    std::string m_serverName;      // with the lock
    // Frames handed to the server: the loop's thread writes it, with the
    // lock; the UI thread reads it for firstRewritableFrame().
    std::atomic<qint64> m_written{0};
    int m_wakeFd = -1;
    pa_io_event *m_wakeEvent = nullptr;
    qint64 m_leadNs = 0;
    qint64 m_rewritableFrames = 0; // the last of what was written that the server has surely not read
    std::atomic<bool> m_lost{false};
    qint64 m_targetLatencyNs = 0; // until the server's first timing report
    std::atomic<qint64> m_reportedLatencyNs{-1}; // the last one's, -1 before
};

} // namespace

std::unique_ptr<SoundStream> openPulseStream(StreamFeed &feed, const char *appName)
{
    auto stream = std::make_unique<PulseStream>(feed);
    if (!stream->open(appName))
        return nullptr;
    return stream;
}
