// Records what a PipeWire sink plays, as its monitor gives it, and where on
// the graph's clock each part of the recording was played. A recording made
// through the monitor is one sample after another: where the graph missed a
// cycle (the sink played nothing for it) or the recorder itself missed one
// (it lost what the sink played), nothing shows in the recording, yet
// everything after it was played that much later, or recorded that much
// earlier. The log says, for each piece the recorder took, the time of the
// cycle it was taken in and the graph's position then, so that a click found
// at a sample of the recording can be placed on the sink's own timeline:
// what a listener at the device hears (desktop_events.py, by the time).
//
// Usage: bench_graph_recorder <sink-name> <out.wav> <out.graph>
//   Records 16-bit stereo at 44.1 kHz until SIGINT or SIGTERM. Each line of
//   out.graph: "cycle-ns ticks rate frames-before frames": the graph cycle's
//   time (CLOCK_MONOTONIC, ns), the graph's clock then and its rate (ticks a
//   second), how many frames the recording held before this piece, and how
//   many the piece has.
// The data thread only copies into rings; the main thread writes the files.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr size_t kRingFrames = size_t(kRate) * 8; // 8 s: the main thread drains it every 50 ms
constexpr size_t kLogEntries = 8192;

struct Piece
{
    int64_t cycleNs;
    uint64_t ticks;
    uint32_t rate;
    uint64_t framesBefore;
    uint32_t frames;
};

struct Recorder
{
    pw_main_loop *loop = nullptr;
    pw_stream *stream = nullptr;
    std::vector<int16_t> ring = std::vector<int16_t>(kRingFrames * kChannels);
    std::atomic<size_t> ringWritten{0}; // frames, the data thread's
    std::atomic<size_t> ringRead{0};    // frames, the main thread's
    std::vector<Piece> log = std::vector<Piece>(kLogEntries);
    std::atomic<size_t> logWritten{0};
    std::atomic<size_t> logRead{0};
    uint64_t frames = 0; // the data thread's
    std::atomic<bool> overrun{false};
    FILE *wav = nullptr;
    FILE *graph = nullptr;
    uint64_t framesOnDisk = 0;
};

Recorder recorder;

void onProcess(void *)
{
    Recorder &r = recorder;
    pw_buffer *buffer = pw_stream_dequeue_buffer(r.stream);
    if (!buffer)
        return;
    const spa_data &data = buffer->buffer->datas[0];
    const uint32_t frames = data.chunk->size / (kChannels * sizeof(float));
    const auto *in = reinterpret_cast<const float *>(static_cast<const uint8_t *>(data.data) + data.chunk->offset);
    pw_time time{};
    pw_stream_get_time_n(r.stream, &time, sizeof time);
    const size_t written = r.ringWritten.load(std::memory_order_relaxed);
    if (written + frames - r.ringRead.load(std::memory_order_acquire) > kRingFrames
        || r.logWritten.load(std::memory_order_relaxed) - r.logRead.load(std::memory_order_acquire) >= kLogEntries)
        r.overrun.store(true, std::memory_order_relaxed); // the run is void: the files say so
    for (uint32_t i = 0; i < frames * kChannels; ++i) {
        const float v = in ? std::max(-1.0f, std::min(1.0f, in[i])) : 0.0f;
        r.ring[((written * kChannels) + i) % r.ring.size()] = int16_t(v * 32767.0f);
    }
    const size_t entry = r.logWritten.load(std::memory_order_relaxed);
    r.log[entry % kLogEntries] = {time.now, time.ticks, time.rate.denom, r.frames, frames};
    r.frames += frames;
    r.logWritten.store(entry + 1, std::memory_order_release);
    r.ringWritten.store(written + frames, std::memory_order_release);
    pw_stream_queue_buffer(r.stream, buffer);
}

void putLe(FILE *f, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        std::fputc(int((value >> (8 * i)) & 0xff), f);
}

void writeWavHeader(FILE *f, uint64_t frames)
{
    const uint32_t dataBytes = uint32_t(frames * kChannels * 2);
    std::fseek(f, 0, SEEK_SET);
    std::fwrite("RIFF", 1, 4, f);
    putLe(f, 36 + dataBytes, 4);
    std::fwrite("WAVEfmt ", 1, 8, f);
    putLe(f, 16, 4);
    putLe(f, 1, 2); // PCM
    putLe(f, kChannels, 2);
    putLe(f, kRate, 4);
    putLe(f, kRate * kChannels * 2, 4);
    putLe(f, kChannels * 2, 2);
    putLe(f, 16, 2);
    std::fwrite("data", 1, 4, f);
    putLe(f, dataBytes, 4);
}

void drain(void *, uint64_t)
{
    Recorder &r = recorder;
    const size_t written = r.ringWritten.load(std::memory_order_acquire);
    for (size_t frame = r.ringRead.load(std::memory_order_relaxed); frame < written; ++frame)
        std::fwrite(&r.ring[(frame * kChannels) % r.ring.size()], sizeof(int16_t), kChannels, r.wav);
    r.ringRead.store(written, std::memory_order_release);
    r.framesOnDisk = written;
    const size_t logged = r.logWritten.load(std::memory_order_acquire);
    for (size_t entry = r.logRead.load(std::memory_order_relaxed); entry < logged; ++entry) {
        const Piece &p = r.log[entry % kLogEntries];
        std::fprintf(r.graph, "%lld %llu %u %llu %u\n", static_cast<long long>(p.cycleNs),
                     static_cast<unsigned long long>(p.ticks), p.rate, static_cast<unsigned long long>(p.framesBefore),
                     p.frames);
    }
    r.logRead.store(logged, std::memory_order_release);
}

void quit(int) { pw_main_loop_quit(recorder.loop); }

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_graph_recorder <sink-name> <out.wav> <out.graph>\n");
        return 2;
    }
    pw_init(&argc, &argv);
    Recorder &r = recorder;
    r.wav = std::fopen(argv[2], "wb");
    r.graph = std::fopen(argv[3], "w");
    if (!r.wav || !r.graph)
        return 1;
    writeWavHeader(r.wav, 0);
    r.loop = pw_main_loop_new(nullptr);
    std::signal(SIGINT, quit);
    std::signal(SIGTERM, quit);
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = onProcess;
        return e;
    }();
    pw_properties *properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_STREAM_CAPTURE_SINK, "true",
        PW_KEY_TARGET_OBJECT, argv[1], PW_KEY_NODE_LATENCY, "512/48000", nullptr);
    r.stream = pw_stream_new_simple(pw_main_loop_get_loop(r.loop), "bench-graph-recorder", properties, &events, nullptr);
    uint8_t podMemory[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, podMemory, sizeof podMemory);
    spa_audio_info_raw wanted{};
    wanted.format = SPA_AUDIO_FORMAT_F32;
    wanted.rate = kRate;
    wanted.channels = kChannels;
    wanted.position[0] = SPA_AUDIO_CHANNEL_FL;
    wanted.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod *params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &wanted)};
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (!r.stream || pw_stream_connect(r.stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0)
        return 1;
    spa_source *timer = pw_loop_add_timer(pw_main_loop_get_loop(r.loop), drain, nullptr);
    timespec every{0, 50'000'000};
    pw_loop_update_timer(pw_main_loop_get_loop(r.loop), timer, &every, &every, false);
    pw_main_loop_run(r.loop);
    pw_stream_destroy(r.stream);
    drain(nullptr, 0);
    writeWavHeader(r.wav, r.framesOnDisk);
    std::fclose(r.wav);
    std::fclose(r.graph);
    pw_main_loop_destroy(r.loop);
    pw_deinit();
    if (r.overrun.load())
        std::fprintf(stderr, "bench_graph_recorder: the rings overran; the recording is not to be used\n");
    return r.overrun.load() ? 1 : 0;
}
