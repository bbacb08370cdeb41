// Sound output: decoding WAVE images, one sound at a time through the
// player's render function, and the real device path on SDL's "disk" driver.
#include "sound/device_position.h"
#include "sound/session_grid.h"
#include "sound/sound_output.h"
#include "sound/sound_stream.h"
#include "sound/stream_clock.h"
#include "sound/wave_player.h"
#include "system/monotonic_clock.h"
#include "wave_builder.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

const OutputFormat kStereo44k{44100, 2};

QByteArray constantWave(int frames, qint16 value, int channels = 2, quint32 rate = 44100)
{
    return riffWave({fmtChunk(1, static_cast<quint16>(channels), rate, 16),
                     {"data", pcm16(frames, channels, value)}});
}

std::vector<float> rendered(WavePlayer &player, int frames)
{
    std::vector<float> out(static_cast<size_t>(frames * player.format().channels), 99.0f);
    player.render(out.data(), frames);
    return out;
}

QString diskAudioFile()
{
    return QString::fromLocal8Bit(qgetenv("SDL_DISKAUDIOFILE"));
}

// A stream of the test's own: a thread renders 10 ms of output every 10 ms
// (what a late wake-up left behind as well: its device keeps time, however
// the host schedules the thread) and, if told to, reports each frame heard
// 20 ms after it was rendered (the system's own stream, as far as the
// output can see). It counts the
// sounds it renders (each rise from silence). With
// lostAfter, it says it is lost after that many buffers (the server went
// away) and renders on. Told to hold (holdMs), it stops for that long, then
// renders 200 ms at once, as a server that ran dry asks for its whole buffer.
// Told that it rewrites (PulseAudio's way), it keeps heardInNs of output
// ahead of what is heard, takes the feed's requests before each write, and
// writes again what they change; a sound counts once it is heard.
class CountingStream final : public SoundStream
{
public:
    static constexpr int kBufferFrames = 441;
    static constexpr int kRefillFrames = 20 * kBufferFrames;

    CountingStream(StreamFeed &feed, bool tellsHeard, int lostAfter = -1)
        : m_feed(feed), m_tellsHeard(tellsHeard), m_lostAfter(lostAfter)
    {
    }
    ~CountingStream() override
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    std::shared_ptr<std::atomic<int>> starts = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> holdMs{0};
    int reportEvery = 1; // buffers a report, set before it starts
    qint64 heardInNs = 20'000'000; // how long its output lasts, set before it starts
    bool rewrites = false; // set before it starts
    int unknownReports = 0; // its first reports cannot say when a frame is heard, set before it starts

    OutputFormat format() const override { return kStereo44k; }
    void start() override { m_thread = std::thread([this] { run(); }); }
    bool isLost() const override { return m_lostAfter >= 0 && m_renders >= m_lostAfter; }
    bool tellsHeardTime() const override { return m_tellsHeard; }
    qint64 estimatedHeardInNs() const override { return heardInNs; }
    qint64 leadNs() const override { return 10'000'000; }
    bool canRewrite() const override { return rewrites; }
    void wake() override {}
    // 20 ms after what is heard, as PulseAudio's margin.
    qint64 firstRewritableFrame() const override
    {
        return rewrites ? std::max<qint64>(0, m_written - heardInNs * 44100 / 1'000'000'000 + 882) : 0;
    }

private:
    void run()
    {
        std::vector<float> output; // all it wrote, as it stands
        qint64 counted = 0;        // frames looked at for sounds
        float last = 0.0f;
        qint64 written = 0;
        const qint64 aheadFrames = rewrites ? heardInNs * 44100 / 1'000'000'000 : kBufferFrames;
        // The device's time: frames it has played since the start, less what holds lost.
        const qint64 startNs = monotonicNowNs();
        qint64 lostFrames = 0;
        while (!m_stop) {
            const qint64 playedFrames = (monotonicNowNs() - startNs) * 44100 / 1'000'000'000 - lostFrames;
            int frames = int(std::clamp<qint64>(playedFrames + aheadFrames - written, 1, kRefillFrames));
            if (const int held = holdMs.exchange(0); held > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(held));
                frames = kRefillFrames;
                lostFrames = (monotonicNowNs() - startNs) * 44100 / 1'000'000'000 - written - kRefillFrames
                    + kBufferFrames;
            }
            if (rewrites) {
                for (qint64 from = m_feed.takeRequests(written); from < written; from = m_feed.takeRequests(written))
                    m_feed.renderAgain(output.data() + from * 2, from, int(written - from));
            }
            output.resize(size_t(written + frames) * 2);
            m_feed.render(output.data() + written * 2, frames);
            written += frames;
            m_written = written;
            if (m_renders % reportEvery == 0)
                m_feed.noteTiming(monotonicNowNs(), written,
                                  m_tellsHeard && m_renders >= unknownReports ? heardInNs : -1);
            for (const qint64 heard = rewrites ? std::max(counted, written - aheadFrames) : written; counted < heard;
                 ++counted) {
                const float sample = output[size_t(counted) * 2];
                if (sample != 0.0f && last == 0.0f)
                    ++*starts;
                last = sample;
            }
            ++m_renders;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    StreamFeed &m_feed;
    bool m_tellsHeard;
    int m_lostAfter;
    std::atomic<int> m_renders{0};
    std::atomic<qint64> m_written{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::unique_ptr<SoundStream> countingStream(StreamFeed &feed, bool tellsHeard,
                                            std::shared_ptr<std::atomic<int>> *starts)
{
    auto stream = std::make_unique<CountingStream>(feed, tellsHeard);
    *starts = stream->starts;
    return stream;
}

// A session held on a CountingStream that tells when it is heard, reporting
// every reportEvery buffers, given anchorMs for its clock to anchor; null if
// it did not open.
std::atomic<CountingStream *> openedCounting{nullptr};
CountingStream *countingSession(int reportEvery, int anchorMs, qint64 heardInNs = 20'000'000, bool rewrites = false,
                                int unknownReports = 0)
{
    openedCounting = nullptr;
    setStreamOpener([=](StreamFeed &feed, StreamChoice) -> std::unique_ptr<SoundStream> {
        auto opened = std::make_unique<CountingStream>(feed, true);
        opened->reportEvery = reportEvery;
        opened->heardInNs = heardInNs;
        opened->rewrites = rewrites;
        opened->unknownReports = unknownReports;
        openedCounting = opened.get();
        return opened;
    });
    holdSoundOutput();
    if (!QTest::qWaitFor([] { return soundOutputState() == SoundOutputState::Open; }, 5000))
        return nullptr;
    QTest::qWait(anchorMs);
    return openedCounting;
}

// The output idle again, its stream closed, for a test that opens its own.
bool outputClosed()
{
    releaseSoundOutput();
    return QTest::qWaitFor([] { return soundOutputState() == SoundOutputState::NotOpened; }, 10000);
}

} // namespace

class TestSoundOutput : public QObject
{
    Q_OBJECT

private slots:
    void decodesPlayableLayouts_data();
    void decodesPlayableLayouts();
    void unplayableImagesDecodeToNothing_data();
    void unplayableImagesDecodeToNothing();
    void soundPlaysOnceThenSilence();
    void newRequestReplacesTheSoundInProgress();
    void unplayableRequestSilencesTheSoundInProgress();
    void eachDistinctImageIsDecodedOnce();
    void playingSoundSurvivesManyNewImages();
    void scheduledSoundStartsAtItsFrame_data();
    void scheduledSoundStartsAtItsFrame();
    void soundStartedEarlierIsWrittenAgain_data();
    void soundStartedEarlierIsWrittenAgain();
    void stopFindsTheClicksNotHeardYet_data();
    void stopFindsTheClicksNotHeardYet();
    void streamClockPlacesGridTicksExactly_data();
    void streamClockPlacesGridTicksExactly();
    void streamClockStartsFromTheDriftMeasuredBefore();
    void streamClockWaitsForAStreamThatKeepsPace();
    void heardClockMovesOnlyWithTheStream_data();
    void heardClockMovesOnlyWithTheStream();
    void reportAgreesWithTheHeardClock_data();
    void reportAgreesWithTheHeardClock();
    void heardClockKeepsItsTicksSteady_data();
    void heardClockKeepsItsTicksSteady();
    void scheduledStartsMoveWithTheStream_data();
    void scheduledStartsMoveWithTheStream();
    void sessionGridKeepsTheFirstInterval_data();
    void sessionGridKeepsTheFirstInterval();
    void devicePositionGivesHeardTime_data();
    void devicePositionGivesHeardTime();
    void deviceIsKeptFilledToItsTarget_data();
    void pipeWireReportGivesHeardTime_data();
    void pipeWireReportGivesHeardTime();
    void skippedCyclesAreToldFromACycleChange_data();
    void skippedCyclesAreToldFromACycleChange();
    void pulseAnswerGivesHeardTime_data();
    void pulseAnswerGivesHeardTime();
    void deviceIsKeptFilledToItsTarget();
    void deviceRendersTheImage();
    void sessionClickTooLateIsNotPlayed();
    void missingDeviceStaysSilentWithoutRetrying();
    void openingKeepsNobodyWaiting_data();
    void openingKeepsNobodyWaiting();
    void sessionMovesToTheOwnStreamOnceItOpens();
    void lostStreamsCloseWhileTheNextOpens();
    void clickWaitingThroughAHoldIsNotPlayedLate();
    void clickAskedBeforeTheStreamRunsAgainPlays();
    void streamReportingSeldomIsNotHeldUp();
    void holdShorterThanTheOutputDropsNothing();
    void streamThatRewritesTakesBackAndPlacesEarlier_data();
    void streamThatRewritesTakesBackAndPlacesEarlier();
};

void TestSoundOutput::decodesPlayableLayouts_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("outputFrames");
    QTest::addColumn<float>("level"); // every sample away from the edges

    const QByteArray pcm = pcm16(441, 2, 16384);
    const WaveChunk fmt = fmtChunk(1, 2, 44100, 16);
    const WaveChunk smpl{"smpl", QByteArray(60, '\1')};
    const WaveChunk cue{"cue ", QByteArray(28, '\2')};
    const WaveChunk adtl{"LIST", "adtl" + QByteArray(86, '\3')};
    const WaveChunk info{"LIST", "INFOINAM" + le32(12) + "closedhat04" + QByteArray(1, '\0')};

    QTest::newRow("16-bit stereo") << riffWave({fmt, {"data", pcm}}) << 441 << 0.5f;
    QTest::newRow("smpl before data, cue and LIST after")
        << riffWave({fmt, smpl, {"data", pcm}, cue, adtl}) << 441 << 0.5f;
    QTest::newRow("INFO list and smpl after data")
        << riffWave({fmt, {"data", pcm}, info, smpl}) << 441 << 0.5f;
    QTest::newRow("two bytes after the RIFF form")
        << riffWave({fmt, {"data", pcm}}, QByteArray(2, '\x7f')) << 441 << 0.5f;
    QTest::newRow("16-bit mono, 22050 Hz, resampled")
        << riffWave({fmtChunk(1, 1, 22050, 16), {"data", pcm16(441, 1, -16384)}}) << 882 << -0.5f;
    // 8-bit samples are unsigned: 192 is half way up.
    QTest::newRow("8-bit mono, 11025 Hz, odd length with pad byte")
        << riffWave({fmtChunk(1, 1, 11025, 8), {"data", QByteArray(1001, char(192))}}) << 4004
        << 0.5f;
}

void TestSoundOutput::decodesPlayableLayouts()
{
    QFETCH(QByteArray, image);
    QFETCH(int, outputFrames);
    QFETCH(float, level);
    const auto samples = decodeWaveImage(image, kStereo44k);
    QVERIFY(samples.has_value());
    const int frames = static_cast<int>(samples->size() / 2);
    // The resampler may add or drop a few frames at the edges.
    QVERIFY2(std::abs(frames - outputFrames) <= outputFrames / 100 + 4,
             qPrintable(QStringLiteral("%1 frames").arg(frames)));
    for (size_t i = samples->size() / 4; i < samples->size() * 3 / 4; ++i)
        QVERIFY2(std::abs((*samples)[i] - level) < 0.01f, qPrintable(QString::number((*samples)[i])));
}

void TestSoundOutput::unplayableImagesDecodeToNothing_data()
{
    QTest::addColumn<QByteArray>("image");
    const QByteArray good = constantWave(100, 1000);
    QByteArray noise(4096, '\0');
    QRandomGenerator generator(7);
    for (char &c : noise)
        c = static_cast<char>(generator.bounded(256));
    QByteArray hugeData = good;
    hugeData.replace(good.indexOf("data") + 4, 4, le32(0x7ffffff0));

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("RIFF alone") << QByteArray("RIFF");
    QTest::newRow("random bytes") << noise;
    QTest::newRow("header cut short") << good.left(30);
    QTest::newRow("not WAVE") << QByteArray(good).replace("WAVE", "AVI ");
    QTest::newRow("MPEG encoding")
        << riffWave({fmtChunk(0x0050, 2, 44100, 16), {"data", QByteArray(400, '\1')}});
    QTest::newRow("no data chunk") << riffWave({fmtChunk(1, 2, 44100, 16)});
    QTest::newRow("zero channels")
        << riffWave({fmtChunk(1, 0, 44100, 16), {"data", QByteArray(400, '\1')}});
    QTest::newRow("data claims 2 GiB") << hugeData;
    QTest::newRow("1 Hz: 40 kB that would decode to 7 GB")
        << riffWave({fmtChunk(1, 2, 1, 16), {"data", pcm16(10000, 2, 100)}});
}

void TestSoundOutput::unplayableImagesDecodeToNothing()
{
    QFETCH(QByteArray, image);
    QVERIFY(!decodeWaveImage(image, kStereo44k).has_value());
}

void TestSoundOutput::soundPlaysOnceThenSilence()
{
    WavePlayer player(kStereo44k);
    player.start(player.prepare(constantWave(100, 16384)));
    const std::vector<float> out = rendered(player, 256);
    for (size_t i = 0; i < out.size(); ++i)
        QCOMPARE(out[i], i < 200 ? 0.5f : 0.0f);
    for (float sample : rendered(player, 64))
        QCOMPARE(sample, 0.0f);
}

void TestSoundOutput::newRequestReplacesTheSoundInProgress()
{
    WavePlayer player(kStereo44k);
    const QByteArray first = constantWave(1000, 8192);   // 0.25
    const QByteArray second = constantWave(1000, -16384); // -0.5
    player.start(player.prepare(first));
    QCOMPARE(rendered(player, 300).front(), 0.25f);
    player.start(player.prepare(second));
    std::vector<float> out = rendered(player, 1200);
    QCOMPARE(out[0], -0.5f);
    QCOMPARE(out[1999], -0.5f); // all 1000 frames of the second sound
    QCOMPARE(out[2000], 0.0f);  // and nothing of the first after it

    player.start(player.prepare(second)); // the same image again starts over
    QCOMPARE(rendered(player, 1000).back(), -0.5f);
}

void TestSoundOutput::unplayableRequestSilencesTheSoundInProgress()
{
    WavePlayer player(kStereo44k);
    player.start(player.prepare(constantWave(1000, 8192)));
    rendered(player, 10);
    player.start(player.prepare(QByteArray("not a sound")));
    for (float sample : rendered(player, 100))
        QCOMPARE(sample, 0.0f);
}

void TestSoundOutput::eachDistinctImageIsDecodedOnce()
{
    WavePlayer player(kStereo44k);
    const QByteArray image = constantWave(100, 100);
    const QByteArray sharedCopy = image; // what the engine hands over each beat
    const WavePlayer::Sound *first = player.prepare(image);
    QCOMPARE(player.prepare(sharedCopy), first);
    QCOMPARE(&*first->samples, &*player.prepare(image)->samples);
    const QByteArray equalButSeparate(image.constData(), image.size());
    QVERIFY(player.prepare(equalButSeparate) != first);
}

void TestSoundOutput::playingSoundSurvivesManyNewImages()
{
    WavePlayer player(kStereo44k);
    player.start(player.prepare(constantWave(5000, 16384)));
    QList<QByteArray> others;
    for (int i = 0; i < 40; ++i) {
        others.append(constantWave(10, static_cast<qint16>(i)));
        player.prepare(others.last());
    }
    // Under AddressSanitizer this would report a freed sound being read.
    for (float sample : rendered(player, 5000))
        QCOMPARE(sample, 0.5f);
}

void TestSoundOutput::scheduledSoundStartsAtItsFrame_data()
{
    QTest::addColumn<qint64>("startFrame");
    QTest::addColumn<int>("firstNewFrame"); // where the second sound shows in 1024 rendered frames
    QTest::addColumn<int>("lateStarts");
    QTest::newRow("inside the first buffer") << qint64(300) << 300 << 0;
    QTest::newRow("inside a later buffer") << qint64(700) << 700 << 0;
    QTest::newRow("on a buffer boundary") << qint64(512) << 512 << 0;
    QTest::newRow("already rendered: at once, counted") << qint64(-5) << 0 << 1;
}

void TestSoundOutput::scheduledSoundStartsAtItsFrame()
{
    QFETCH(qint64, startFrame);
    QFETCH(int, firstNewFrame);
    QFETCH(int, lateStarts);
    WavePlayer player(kStereo44k);
    const QByteArray first = constantWave(5000, 8192), second = constantWave(5000, -16384);
    player.start(player.prepare(first));
    player.schedule(player.prepare(second), startFrame);
    std::vector<float> out = rendered(player, 512);
    const std::vector<float> more = rendered(player, 512);
    out.insert(out.end(), more.begin(), more.end());
    // The first sound is cut at the second's own frame, not at a buffer boundary.
    for (int frame = 0; frame < 1024; ++frame)
        QCOMPARE(out[size_t(2 * frame)], frame < firstNewFrame ? 0.25f : -0.5f);
    QCOMPARE(player.lateStarts(), lateStarts);
}

void TestSoundOutput::soundStartedEarlierIsWrittenAgain_data()
{
    QTest::addColumn<qint64>("startFrame");
    QTest::addColumn<int>("clickFrames");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("after the last click") << qint64(600) << 200 << true;
    QTest::newRow("running on past what was rendered") << qint64(900) << 400 << true;
    QTest::newRow("on the last click's frame") << qint64(100) << 200 << false;
    QTest::newRow("before the last click") << qint64(50) << 200 << false;
    QTest::newRow("not rendered yet") << qint64(1024) << 200 << false;
}

// A click at frame 100 and 1024 frames rendered; a second click is then
// started at startFrame. Where it is accepted, the output written again from
// there and the output rendered next hold it exactly once, from its first
// sample; where it is not, nothing changes.
void TestSoundOutput::soundStartedEarlierIsWrittenAgain()
{
    QFETCH(qint64, startFrame);
    QFETCH(int, clickFrames);
    QFETCH(bool, accepted);
    WavePlayer player(kStereo44k);
    player.schedule(player.prepare(constantWave(100, 8192)), 100);
    rendered(player, 1024);

    QCOMPARE(player.startEarlier(player.prepare(constantWave(clickFrames, -16384)), startFrame), accepted);
    std::vector<float> out;
    if (accepted) {
        out.resize(size_t(2 * (1024 - startFrame)));
        player.renderAgain(out.data(), startFrame, int(1024 - startFrame));
    }
    const std::vector<float> next = rendered(player, 512);
    out.insert(out.end(), next.begin(), next.end());
    const qint64 from = accepted ? startFrame : 1024;
    for (qint64 frame = from; frame < 1024 + 512; ++frame)
        QCOMPARE(out[size_t(2 * (frame - from))], accepted && frame < startFrame + clickFrames ? -0.5f : 0.0f);
    QCOMPARE(player.lateStarts(), 0);
}

void TestSoundOutput::stopFindsTheClicksNotHeardYet_data()
{
    QTest::addColumn<qint64>("heardFrame"); // what a listener hears when Stop comes
    QTest::addColumn<qint64>("firstUnheard"); // -1: none
    QTest::newRow("before both clicks") << qint64(50) << qint64(100);
    QTest::newRow("the first sounding, the second written ahead") << qint64(300) << qint64(600);
    QTest::newRow("both heard") << qint64(700) << qint64(-1);
}

// Two clicks rendered (at frames 100 and 600), a third still scheduled: a
// stop drops the scheduled one and names the first rendered click not heard,
// which the stream then takes back.
void TestSoundOutput::stopFindsTheClicksNotHeardYet()
{
    QFETCH(qint64, heardFrame);
    QFETCH(qint64, firstUnheard);
    WavePlayer player(kStereo44k);
    const QByteArray click = constantWave(200, 8192);
    player.schedule(player.prepare(click), 100);
    player.schedule(player.prepare(click), 600);
    player.schedule(player.prepare(click), 5000);
    rendered(player, 1024);

    player.dropScheduled();
    QCOMPARE(player.firstBegunAfter(heardFrame).value_or(-1), firstUnheard);
    player.silence();
    for (float sample : rendered(player, 5000))
        QCOMPARE(sample, 0.0f);
}

void TestSoundOutput::streamClockPlacesGridTicksExactly_data()
{
    QTest::addColumn<qint64>("lateByNs");  // how late each callback may come, at random
    QTest::addColumn<double>("devicePpm"); // how much faster than the monotonic clock the device runs
    QTest::addColumn<qint64>("stallNs");   // how late callbacks come for 0.8 s, 15 s in
    QTest::addColumn<qint64>("lostNs");    // time the stream loses 20 s in
    QTest::addColumn<int>("reanchors");
    QTest::newRow("punctual callbacks") << qint64(0) << 0.0 << qint64(0) << qint64(0) << 0;
    QTest::newRow("late, bursty callbacks") << qint64(2'000'000) << 0.0 << qint64(0) << qint64(0) << 0;
    QTest::newRow("device 300 ppm fast") << qint64(1'000'000) << 300.0 << qint64(0) << qint64(0) << 0;
    QTest::newRow("device 100 ppm slow") << qint64(1'000'000) << -100.0 << qint64(0) << qint64(0) << 0;
    QTest::newRow("audio thread starved for 0.8 s")
        << qint64(1'000'000) << 0.0 << qint64(15'000'000) << qint64(0) << 0;
    QTest::newRow("an underrun re-anchors once")
        << qint64(1'000'000) << 0.0 << qint64(0) << qint64(30'000'000) << 1;
}

// A 1024-frame stream at 44.1 kHz whose callbacks come as the row says.
// Once the clock has measured the device's rate (12 s in), ticks every
// 500 ms land 22050 device frames apart at that rate, within a frame, before
// and after any lost time.
void TestSoundOutput::streamClockPlacesGridTicksExactly()
{
    QFETCH(qint64, lateByNs);
    QFETCH(double, devicePpm);
    QFETCH(qint64, stallNs);
    QFETCH(qint64, lostNs);
    QFETCH(int, reanchors);
    StreamClock clock(44100);
    QCOMPARE(clock.frameAt(0), StreamClock::kAtOnce);
    QRandomGenerator random(7);
    const double deviceRate = 44100 * (1 + devicePpm / 1e6);
    const qint64 startNs = 5'000'000'000;
    QList<qint64> frames;
    for (qint64 k = 1; k <= 2000; ++k) { // about 46 s of callbacks
        const qint64 sinceStartNs = std::llround(double(k) * 1024 * 1e9 / deviceRate);
        const bool stalled = sinceStartNs >= 15'000'000'000 && sinceStartNs < 15'800'000'000;
        clock.noteRendered(startNs + sinceStartNs + (sinceStartNs > 20'000'000'000 ? lostNs : 0)
                               + (stalled ? stallNs : 0)
                               + qint64(random.bounded(double(lateByNs + 1))),
                           k * 1024);
        const qint64 tick = sinceStartNs / 500'000'000;
        if (tick >= 24 && (frames.size() == 0 || tick > 24 + frames.size() - 1))
            frames.append(clock.frameAt(startNs + tick * 500'000'000)); // a tick due now
    }
    QCOMPARE(clock.reanchors(), reanchors);
    QVERIFY(frames.size() > 40);
    int offGrid = 0;
    for (qsizetype i = 1; i < frames.size(); ++i)
        offGrid += std::abs(double(frames[i] - frames[i - 1]) - deviceRate / 2) <= 1 ? 0 : 1;
    QCOMPARE(offGrid, reanchors); // only the re-anchor moves the grid, once
}

// A device 300 ppm fast, as the previous stream measured it: the ticks are
// on its grid from the first second, before any fit of this stream's own.
void TestSoundOutput::streamClockStartsFromTheDriftMeasuredBefore()
{
    const double deviceRate = 44100 * 1.0003;
    StreamClock clock(44100, -300'000.0 / 1.0003);
    const qint64 startNs = 5'000'000'000;
    QList<qint64> frames;
    for (qint64 k = 1; k <= 350; ++k) { // about 8 s of callbacks
        const qint64 sinceStartNs = std::llround(double(k) * 1024 * 1e9 / deviceRate);
        clock.noteRendered(startNs + sinceStartNs, k * 1024);
        const qint64 tick = sinceStartNs / 500'000'000;
        if (tick >= 1 && tick > frames.size())
            frames.append(clock.frameAt(startNs + tick * 500'000'000));
    }
    QVERIFY(frames.size() > 10);
    for (qsizetype i = 1; i < frames.size(); ++i)
        QVERIFY2(std::abs(double(frames[i] - frames[i - 1]) - deviceRate / 2) <= 1,
                 qPrintable(QString::number(frames[i] - frames[i - 1])));
}

// A stream that takes 10 ms of frames every 15 ms for its first second, as
// Wine's sound driver does while its server stream starts, then keeps pace:
// the clock anchors only once it keeps pace, and then on the stream's real
// relation, so a tick lands on the frame that is taken at its time.
void TestSoundOutput::streamClockWaitsForAStreamThatKeepsPace()
{
    StreamClock clock(44100);
    const qint64 startNs = 5'000'000'000;
    qint64 nowNs = startNs;
    qint64 rendered = 0;
    while (nowNs < startNs + 1'000'000'000) {
        nowNs += 15'000'000;
        rendered += 441;
        clock.noteRendered(nowNs, rendered);
        QVERIFY2(!clock.isAnchored(), qPrintable(QStringLiteral("anchored %1 ms in").arg((nowNs - startNs) / 1'000'000)));
    }
    const qint64 pacedFromNs = nowNs;
    while (nowNs < pacedFromNs + 300'000'000) {
        nowNs += 10'000'000;
        rendered += 441;
        clock.noteRendered(nowNs, rendered);
    }
    QVERIFY(clock.isAnchored());
    // Taken by then: rendered, 441 frames every 10 ms from nowNs on.
    QCOMPARE(clock.frameAt(nowNs + 500'000'000), rendered + 22050);
}

void TestSoundOutput::heardClockMovesOnlyWithTheStream_data()
{
    QTest::addColumn<qint64>("scatterNs");  // each report off by up to this, either way
    QTest::addColumn<qint64>("outlierNs");  // one report this far off, 10 s in
    QTest::addColumn<qint64>("lostNs");     // from the loss on, frames sound this much later
    QTest::addColumn<qint64>("stepNs");     // from 20 s on, reports say so, frames sound as before
    QTest::addColumn<bool>("underflow");    // at the loss the stream says it ran dry
    QTest::addColumn<bool>("skipped");      // ... or that it skipped cycles
    QTest::addColumn<qint64>("lossAfterNs"); // the loss, this long after 20 s
    QTest::addColumn<int>("reanchors");
    const qint64 cycleNs = 256'000'000'000 / 48000; // PipeWire's graph cycle with a 5 ms stream playing
    QTest::newRow("reports scattered by 1 ms")
        << qint64(1'000'000) << qint64(0) << qint64(0) << qint64(0) << false << false << 0LL << 0;
    QTest::newRow("one report 30 ms off")
        << qint64(0) << qint64(30'000'000) << qint64(0) << qint64(0) << false << false << 0LL << 0;
    QTest::newRow("a 512-frame cycle lost")
        << qint64(100'000) << qint64(0) << qint64(512'000'000'000 / 44100) << qint64(0) << false << false << 0LL << 1;
    QTest::newRow("held up 0.3 s")
        << qint64(100'000) << qint64(0) << qint64(300'000'000) << qint64(0) << false << false << 0LL << 1;
    QTest::newRow("frames heard 20 ms earlier")
        << qint64(100'000) << qint64(0) << qint64(-20'000'000) << qint64(0) << false << false << 0LL << 1;
    QTest::newRow("the server's latency account moves 5.3 ms")
        << qint64(100'000) << qint64(0) << qint64(0) << cycleNs << false << false << 0LL << 0;
    QTest::newRow("an underflow loses 7 ms")
        << qint64(100'000) << qint64(0) << qint64(7'000'000) << qint64(0) << true << false << 0LL << 1;
    QTest::newRow("an underflow loses nothing, the account moves 1 ms")
        << qint64(100'000) << qint64(0) << qint64(0) << qint64(1'000'000) << true << false << 0LL << 0;
    QTest::newRow("a skipped cycle loses 5.3 ms")
        << qint64(100'000) << qint64(0) << cycleNs << qint64(0) << false << true << 0LL << 1;
    QTest::newRow("a skipped cycle 0.3 s into a 5.3 ms step of the account")
        << qint64(100'000) << qint64(0) << cycleNs << cycleNs << false << true << qint64(300'000'000) << 1;
    QTest::newRow("a skipped cycle one report after a 5.3 ms step of the account")
        << qint64(100'000) << qint64(0) << cycleNs << cycleNs << false << true << qint64(10'000'000) << 1;
    QTest::newRow("skipped cycles that lose nothing")
        << qint64(100'000) << qint64(0) << qint64(0) << qint64(0) << false << true << 0LL << 0;
}

// Reports every 10 ms of the frame heard at their time: the clock moves only
// where the stream lost (or skipped) time, at once, by that time, not where
// only the server's account moved a little, and places every tick on the
// frame really heard at it.
void TestSoundOutput::heardClockMovesOnlyWithTheStream()
{
    QFETCH(qint64, scatterNs);
    QFETCH(qint64, outlierNs);
    QFETCH(qint64, lostNs);
    QFETCH(qint64, stepNs);
    QFETCH(bool, underflow);
    QFETCH(bool, skipped);
    QFETCH(qint64, lossAfterNs);
    QFETCH(int, reanchors);
    StreamClock clock(44100, 0, ClockReports::Heard);
    QRandomGenerator random(11);
    const qint64 startNs = 5'000'000'000;
    const qint64 lossK = 2000 + lossAfterNs / 10'000'000;
    const auto heardAt = [&](qint64 sinceStartNs) {
        return (sinceStartNs - (sinceStartNs >= lossK * 10'000'000 ? lostNs : 0)) * 44100 / 1'000'000'000;
    };
    qint64 movedNs = 0, movedAfterReports = -1;
    for (qint64 k = 1; k <= 3000; ++k) {
        const qint64 sinceStartNs = k * 10'000'000;
        const qint64 offNs = (k == 1000 ? outlierNs : 0) + (sinceStartNs >= 20'000'000'000 ? stepNs : 0)
            + qint64(random.bounded(double(2 * scatterNs + 1))) - scatterNs;
        if (underflow && k == lossK)
            clock.noteUnderflow();
        if (skipped && k == lossK)
            clock.noteSkippedCycles();
        if (const qint64 moved = clock.noteRendered(startNs + sinceStartNs, heardAt(sinceStartNs - offNs));
            moved != 0) {
            movedNs += moved;
            movedAfterReports = k - lossK;
        }
    }
    QCOMPARE(clock.reanchors(), reanchors);
    if (reanchors > 0) {
        QVERIFY2(std::abs(movedNs - lostNs) < 300'000, qPrintable(QString::number(movedNs)));
        QVERIFY2(movedAfterReports >= 0 && movedAfterReports <= StreamClock::kOffReports,
                 qPrintable(QString::number(movedAfterReports)));
    }
    // Ticks 500 ms apart land 22050 frames apart, within what the scatter
    // leaves of the frame heard at their time.
    const qint64 leeway = 1 + scatterNs * 44100 / 1'000'000'000;
    for (qint64 sinceStartNs = 20'500'000'000; sinceStartNs < 30'000'000'000; sinceStartNs += 500'000'000) {
        const qint64 frame = clock.frameAt(startNs + sinceStartNs);
        QVERIFY2(std::abs(frame - heardAt(sinceStartNs)) <= leeway, qPrintable(QString::number(frame - heardAt(sinceStartNs))));
        QVERIFY(std::abs(clock.frameAt(startNs + sinceStartNs + 500'000'000) - frame - 22050) <= 1);
    }
}

void TestSoundOutput::reportAgreesWithTheHeardClock_data()
{
    QTest::addColumn<bool>("underflow");
    QTest::addColumn<qint64>("offNs"); // the report: frames sound this much later than the clock says
    QTest::addColumn<bool>("agrees");
    QTest::newRow("5 ms off") << false << qint64(5'000'000) << true;
    QTest::newRow("12 ms off") << false << qint64(12'000'000) << false;
    QTest::newRow("after an underflow, 1 ms off") << true << qint64(1'000'000) << true;
    QTest::newRow("after an underflow, 5 ms off") << true << qint64(5'000'000) << false;
}

// Whether a report confirms the clock after a hold: a click waiting for that
// is placed on the clock's relation, so after an underflow a move that will
// anchor the clock anew does not confirm it.
void TestSoundOutput::reportAgreesWithTheHeardClock()
{
    QFETCH(bool, underflow);
    QFETCH(qint64, offNs);
    QFETCH(bool, agrees);
    StreamClock clock(44100, 0, ClockReports::Heard);
    const qint64 startNs = 5'000'000'000;
    const auto heardAt = [](qint64 sinceStartNs) { return sinceStartNs * 44100 / 1'000'000'000; };
    qint64 sinceStartNs = 0;
    for (; sinceStartNs < 2'000'000'000; sinceStartNs += 10'000'000)
        clock.noteRendered(startNs + sinceStartNs, heardAt(sinceStartNs));
    QVERIFY(clock.isAnchored());
    if (underflow)
        clock.noteUnderflow();
    QCOMPARE(clock.agrees(startNs + sinceStartNs, heardAt(sinceStartNs - offNs)), agrees);
}

void TestSoundOutput::heardClockKeepsItsTicksSteady_data()
{
    QTest::addColumn<double>("devicePpm"); // how much faster than the monotonic clock the device runs
    QTest::addColumn<qint64>("stepNs");    // from 12 s on, reports say frames sound this much later; they do not
    QTest::addColumn<double>("mostOffFrames"); // the rounding, the scatter, and the rate coming in
    QTest::newRow("device 300 ppm fast, unknown before") << 300.0 << qint64(0) << 2.0;
    QTest::newRow("device 100 ppm slow, unknown before") << -100.0 << qint64(0) << 2.0;
    QTest::newRow("the server's account steps 1.5 ms") << 0.0 << qint64(1'500'000) << 2.0;
    QTest::newRow("both") << 300.0 << qint64(-1'500'000) << 2.0;
    QTest::newRow("device 700 ppm fast, the account steps 1.5 ms as the rate is first reached")
        << 700.0 << qint64(1'500'000) << 2.5;
}

// Reports every 10 ms, scattered by 0.3 ms, for two minutes. Ticks 500 ms
// apart: their intervals change so slowly, the rate's first measure
// included, that each tick lies within 2 frames (2.5 at 700 ppm) of the
// line through the five before it (a rate 300 ppm off taken at once puts
// one 6.6 frames off, a step followed puts one off by its size), and a
// tick's frame is heard where the device plays it (not where a step of the
// server's account says, even while the rate comes in) heardLagNs() after
// the clock's time for it: its light goes with it. Part way there, the
// device's next stream would start from the rate measured, not from the
// rate reached so far.
void TestSoundOutput::heardClockKeepsItsTicksSteady()
{
    QFETCH(double, devicePpm);
    QFETCH(qint64, stepNs);
    QFETCH(double, mostOffFrames);
    StreamClock clock(44100, 0, ClockReports::Heard);
    QRandomGenerator random(13);
    const double deviceRate = 44100 * (1 + devicePpm / 1e6);
    const qint64 startNs = 5'000'000'000;
    const auto heardAt = [&](double frame) { return startNs + qint64(frame / deviceRate * 1e9); };
    QList<qint64> ticks;
    double worstLagErrorNs = 0;
    for (qint64 k = 1; k <= 12'000; ++k) {
        const qint64 sinceStartNs = k * 10'000'000;
        const qint64 scatterNs = qint64(random.bounded(600'001.0)) - 300'000;
        const double heardNs = double(sinceStartNs - scatterNs - (sinceStartNs >= 12'000'000'000 ? stepNs : 0));
        clock.noteRendered(startNs + sinceStartNs, std::llround(heardNs * deviceRate / 1e9));
        if (sinceStartNs == 8'000'000'000) // within 30 ppm: frame zero comes earlier on a fast device
            QVERIFY2(std::abs(clock.measuredDriftNsPerS() + devicePpm * 1000) < 30'000,
                     qPrintable(QString::number(clock.measuredDriftNsPerS())));
        if (sinceStartNs % 500'000'000 != 0 || sinceStartNs < 1'000'000'000)
            continue;
        const qint64 dueNs = startNs + sinceStartNs + 250'000'000;
        ticks.append(clock.frameAt(dueNs));
        if (sinceStartNs < 12'000'000'000 || sinceStartNs >= 13'500'000'000) // two blocks to see a step
            worstLagErrorNs = std::max(worstLagErrorNs,
                                       std::abs(double(heardAt(double(ticks.last())) - dueNs - clock.heardLagNs())));
    }
    QCOMPARE(clock.reanchors(), 0);
    double worstOffLine = 0;
    for (qsizetype k = 5; k < ticks.size(); ++k) {
        // The least-squares line through ticks k - 5 to k - 1, at k.
        double mean = 0, slope = 0;
        for (int j = 1; j <= 5; ++j)
            mean += double(ticks[k - j] - ticks[k - 1]) / 5;
        for (int j = 1; j <= 5; ++j)
            slope += double(3 - j) * double(ticks[k - j] - ticks[k - 1]) / 10;
        worstOffLine = std::max(worstOffLine, std::abs(double(ticks[k] - ticks[k - 1]) - (mean + 3 * slope)));
    }
    QVERIFY2(worstOffLine <= mostOffFrames, qPrintable(QString::number(worstOffLine)));
    QVERIFY2(worstLagErrorNs < 1'000'000, qPrintable(QString::number(worstLagErrorNs)));
    // In the end the clock keeps the device's rate.
    QVERIFY(std::abs(double(ticks.last() - ticks[ticks.size() - 2]) - deviceRate / 2) <= 1);
}

void TestSoundOutput::scheduledStartsMoveWithTheStream_data()
{
    QTest::addColumn<qint64>("byFrames");
    QTest::addColumn<int>("startsAt"); // -1: dropped
    QTest::addColumn<int>("lateStarts");
    QTest::newRow("frames sound later: starts earlier") << qint64(-300) << 700 << 0;
    QTest::newRow("frames sound earlier: starts later") << qint64(200) << 1200 << 0;
    QTest::newRow("just rendered: starts at once") << qint64(-550) << 512 << 1;
    QTest::newRow("rendered long ago: dropped") << qint64(-700) << -1 << 0;
}

// A click scheduled at frame 1000, 512 frames rendered, then the stream's
// frames move against when they are heard; a click up to 100 frames late
// may still start.
void TestSoundOutput::scheduledStartsMoveWithTheStream()
{
    QFETCH(qint64, byFrames);
    QFETCH(int, startsAt);
    QFETCH(int, lateStarts);
    WavePlayer player(kStereo44k);
    player.schedule(player.prepare(constantWave(5000, 8192)), 1000);
    rendered(player, 512);
    player.moveScheduled(byFrames, 100);
    const std::vector<float> out = rendered(player, 1024);
    const auto first = std::find_if(out.begin(), out.end(), [](float sample) { return sample != 0.0f; });
    QCOMPARE(first == out.end() ? -1 : int(first - out.begin()) / 2 + 512, startsAt);
    QCOMPARE(player.droppedStarts(), startsAt < 0 ? 1 : 0);
    QCOMPARE(player.lateStarts(), lateStarts);
}

void TestSoundOutput::sessionGridKeepsTheFirstInterval_data()
{
    QTest::addColumn<qint64>("firstOffNs"); // where the first sound went, against the clock's frame for it
    QTest::addColumn<double>("devicePpm");  // how much faster than the monotonic clock the device runs, known before
    QTest::addColumn<qint64>("periodNs");
    QTest::addColumn<qint64>("shiftNs");    // how much later the session sounds throughout
    QTest::newRow("first sound on the clock's frame") << qint64(0) << 0.0 << qint64(100'000'000) << qint64(0);
    QTest::newRow("first sound 5 ms late") << qint64(5'000'000) << 0.0 << qint64(100'000'000) << qint64(5'000'000);
    QTest::newRow("first sound 5 ms early") << qint64(-5'000'000) << 0.0 << qint64(100'000'000) << qint64(-5'000'000);
    QTest::newRow("1000 bpm")
        << qint64(5'000'000) << 0.0 << qint64(60'000'000) << qint64(5'000'000);
    QTest::newRow("first sound 25 ms late, device 300 ppm fast")
        << qint64(25'000'000) << 300.0 << qint64(60'000'000) << qint64(25'000'000);
    QTest::newRow("first sound held back 60 ms: the session stays on time")
        << qint64(60'000'000) << 0.0 << qint64(100'000'000) << qint64(0);
}

// A fast tempo on a stream that takes 80 ms of frames at a time, as
// PulseAudio asks for them, and starts 60 ms before the first beat is due:
// the first sound is placed before the clock anchors (by the stream's
// report, off by firstOffNs), and the next one or two as well, by a report
// that is off too. Every interval is one period of device frames, within a
// frame, but where the first sound went too far off to follow: then the one
// interval in which the clock anchors.
void TestSoundOutput::sessionGridKeepsTheFirstInterval()
{
    QFETCH(qint64, firstOffNs);
    QFETCH(double, devicePpm);
    QFETCH(qint64, periodNs);
    QFETCH(qint64, shiftNs);
    const double deviceRate = 44100 * (1 + devicePpm / 1e6);
    StreamClock clock(44100, -devicePpm * 1000 / (1 + devicePpm / 1e6));
    SessionGrid grid(44100);
    const qint64 startNs = 5'000'000'000, latencyNs = 40'000'000;
    const auto deviceFrameAt = [&](qint64 timeNs) { return std::llround(double(timeNs - startNs) * deviceRate / 1e9); };
    QList<qint64> frames;
    qint64 callbacks = 0;
    int placedBeforeAnchor = 0;
    for (qint64 beat = 0; beat < 20; ++beat) {
        const qint64 dueNs = startNs + 60'000'000 + beat * periodNs;
        while (true) {
            const qint64 atNs = startNs + std::llround(double(callbacks + 1) * 3528 * 1e9 / deviceRate);
            if (atNs > dueNs)
                break;
            clock.noteRendered(atNs, ++callbacks * 3528);
        }
        // The report is never exact: every later sound it would place 3 ms late.
        const qint64 reportOffNs = beat == 0 ? firstOffNs : 3'000'000;
        const qint64 provisional = clock.isAnchored() ? StreamClock::kAtOnce
                                                      : deviceFrameAt(dueNs + latencyNs + reportOffNs);
        placedBeforeAnchor += clock.isAnchored() ? 0 : 1;
        frames.append(grid.place(clock, dueNs, latencyNs, provisional));
    }
    QVERIFY(placedBeforeAnchor >= (periodNs < 100'000'000 ? 3 : 2));
    const double period = deviceRate * double(periodNs) / 1e9;
    int offGrid = 0;
    for (qsizetype i = 1; i < frames.size(); ++i)
        offGrid += std::abs(double(frames[i] - frames[i - 1]) - period) <= 1 ? 0 : 1;
    QCOMPARE(offGrid, shiftNs == firstOffNs ? 0 : 1);
    // Later throughout by the shift, lights too; within 2 frames.
    const qint64 lastDueNs = startNs + 60'000'000 + 19 * periodNs;
    QVERIFY(std::abs(frames.last() - deviceFrameAt(lastDueNs + latencyNs + shiftNs)) <= 2);
    QVERIFY(std::abs(grid.shiftNs() - shiftNs) <= 50'000);
}

// A device position (the sample at the speakers, read ageNs ago) against
// what was written: how long until the last written frame is heard, or -1
// for a reading that cannot be trusted.
void TestSoundOutput::devicePositionGivesHeardTime_data()
{
    QTest::addColumn<quint64>("position");
    QTest::addColumn<quint64>("frequency");
    QTest::addColumn<qint64>("ageNs");
    QTest::addColumn<bool>("accurate");
    QTest::addColumn<qint64>("written");
    QTest::addColumn<qint64>("heardInNs");

    // 48 kHz; 960 frames queued are 20 ms.
    QTest::newRow("position in frames, read just now")
        << quint64(48'000) << quint64(48'000) << 0LL << true << 48'960LL << 20'000'000LL;
    QTest::newRow("read 2 ms ago: 2 ms less to wait")
        << quint64(48'000) << quint64(48'000) << 2'000'000LL << true << 48'960LL << 18'000'000LL;
    QTest::newRow("position in 100-ns units")
        << quint64(10'000'000) << quint64(10'000'000) << 0LL << true << 48'960LL << 20'000'000LL;
    QTest::newRow("position in bytes of stereo float")
        << quint64(384'000) << quint64(384'000) << 0LL << true << 48'960LL << 20'000'000LL;
    QTest::newRow("a part-frame position counts the frame begun")
        << quint64(10'000'001) << quint64(10'000'000) << 0LL << true << 48'960LL << 20'000'000LL;
    QTest::newRow("an hour in: no overflow")
        << quint64(36'000'000'000) << quint64(10'000'000) << 0LL << true << 172'800'960LL << 20'000'000LL;
    QTest::newRow("everything written is playing") << quint64(48'000) << quint64(48'000) << 0LL << true
                                                     << 48'000LL << 0LL;
    QTest::newRow("inaccurate reading (S_FALSE)")
        << quint64(48'000) << quint64(48'000) << 0LL << false << 48'960LL << -1LL;
    QTest::newRow("no frequency") << quint64(48'000) << quint64(0) << 0LL << true << 48'960LL << -1LL;
    QTest::newRow("read in the future")
        << quint64(48'000) << quint64(48'000) << -1'000'000LL << true << 48'960LL << -1LL;
    QTest::newRow("stale reading")
        << quint64(48'000) << quint64(48'000) << kStalestPositionNs + 1 << true << 48'960LL << -1LL;
    QTest::newRow("playing past what was written")
        << quint64(49'000) << quint64(48'000) << 0LL << true << 48'960LL << -1LL;
    QTest::newRow("more than a second behind what was written")
        << quint64(48'000) << quint64(48'000) << 0LL << true << 96'001LL << -1LL;
}

void TestSoundOutput::devicePositionGivesHeardTime()
{
    QFETCH(quint64, position);
    QFETCH(quint64, frequency);
    QFETCH(qint64, ageNs);
    QFETCH(bool, accurate);
    QFETCH(qint64, written);
    QFETCH(qint64, heardInNs);
    DevicePositionReading reading;
    reading.position = position;
    reading.frequency = frequency;
    reading.ageNs = ageNs;
    reading.accurate = accurate;
    QCOMPARE(heardInNsFromPosition(reading, 48'000, written), heardInNs);
}

void TestSoundOutput::deviceIsKeptFilledToItsTarget_data()
{
    QTest::addColumn<int>("bufferFrames");
    QTest::addColumn<int>("queuedFrames");
    QTest::addColumn<int>("keepFrames");
    QTest::addColumn<int>("handed");

    QTest::newRow("empty: fill to the target") << 2400 << 0 << 960 << 960;
    QTest::newRow("a period played: one period more") << 2400 << 480 << 960 << 480;
    QTest::newRow("at the target: nothing") << 2400 << 960 << 960 << 0;
    QTest::newRow("above the target: nothing") << 2400 << 1500 << 960 << 0;
    QTest::newRow("target beyond the buffer: what fits") << 800 << 300 << 960 << 500;
    QTest::newRow("a device reporting more than its buffer: nothing") << 800 << 900 << 960 << 0;
}

void TestSoundOutput::deviceIsKeptFilledToItsTarget()
{
    QFETCH(int, bufferFrames);
    QFETCH(int, queuedFrames);
    QFETCH(int, keepFrames);
    QFETCH(int, handed);
    QCOMPARE(framesToHand(bufferFrames, queuedFrames, keepFrames), handed);
}

void TestSoundOutput::deviceRendersTheImage()
{
    QCOMPARE(soundOutputState(), SoundOutputState::NotOpened);
    playWaveImage(QByteArray(), monotonicNowNs()); // nothing to play opens nothing
    QCOMPARE(soundOutputState(), SoundOutputState::NotOpened);

    playWaveImage(constantWave(4410, 16384), monotonicNowNs()); // 100 ms at half scale
    QCOMPARE(soundOutputState(), SoundOutputState::Opening);
    QTRY_COMPARE(soundOutputState(), SoundOutputState::Open);

    // The disk driver writes what the device plays, as 32-bit floats.
    QFile written(diskAudioFile());
    int longestRun = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (!written.isOpen() && !written.open(QIODevice::ReadOnly))
                return false;
            written.seek(0);
            const QByteArray bytes = written.readAll();
            const auto *samples = reinterpret_cast<const float *>(bytes.constData());
            int run = 0;
            for (qsizetype i = 0; i < bytes.size() / 4; ++i) {
                run = samples[i] == 0.5f ? run + 1 : 0;
                longestRun = std::max(longestRun, run);
            }
            return longestRun >= 2 * 4410;
        }(),
        5000);
    QCOMPARE(longestRun, 2 * 4410);
}

// A session's click asked for long after its due time (Brisquet was held
// up) is not played late; a sound outside a session (the end sound) is.
void TestSoundOutput::sessionClickTooLateIsNotPlayed()
{
    const QByteArray click = constantWave(441, 16384);
    const int droppedBefore = soundOutputCounts().droppedStarts;
    holdSoundOutput();
    QTRY_COMPARE(soundOutputState(), SoundOutputState::Open);
    playWaveImage(click, monotonicNowNs() - 300'000'000);
    QCOMPARE(soundOutputCounts().droppedStarts, droppedBefore + 1);
    playWaveImage(click, monotonicNowNs());
    QCOMPARE(soundOutputCounts().droppedStarts, droppedBefore + 1);
    releaseSoundOutput();
    playWaveImage(click, monotonicNowNs() - 300'000'000);
    QCOMPARE(soundOutputCounts().droppedStarts, droppedBefore + 1);
}

void TestSoundOutput::missingDeviceStaysSilentWithoutRetrying()
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("no-such-driver"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("child-no-device")});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("silent"));
}

void TestSoundOutput::pipeWireReportGivesHeardTime_data()
{
    QTest::addColumn<qint64>("ageNs");
    QTest::addColumn<quint32>("rateDenom");
    QTest::addColumn<qint64>("delayTicks");
    QTest::addColumn<qint64>("queuedFrames");
    QTest::addColumn<qint64>("bufferedFrames");
    QTest::addColumn<qint64>("heardInNs");

    // A 48 kHz graph, a 44.1 kHz stream: 960 ticks are 20 ms, 441 frames 10 ms.
    QTest::newRow("graph delay only") << 0LL << 48'000u << 960LL << 0LL << 0LL << 20'000'000LL;
    QTest::newRow("queued and resampled frames at the stream's rate")
        << 0LL << 48'000u << 960LL << 441LL << 441LL << 40'000'000LL;
    QTest::newRow("report 2 ms old: 2 ms less to wait") << 2'000'000LL << 48'000u << 960LL << 441LL << 0LL
                                                        << 28'000'000LL;
    QTest::newRow("a filter's negative delay") << 0LL << 48'000u << -480LL << 882LL << 0LL << 10'000'000LL;
    QTest::newRow("no cycle yet: no graph rate") << 0LL << 0u << 0LL << 441LL << 0LL << -1LL;
    QTest::newRow("report in the future") << -1'000'000LL << 48'000u << 960LL << 0LL << 0LL << -1LL;
    QTest::newRow("stale report") << kStalestPositionNs + 1 << 48'000u << 960LL << 0LL << 0LL << -1LL;
    QTest::newRow("heard before now") << 0LL << 48'000u << -960LL << 0LL << 0LL << -1LL;
    QTest::newRow("more than a second ahead") << 0LL << 48'000u << 48'001LL << 0LL << 0LL << -1LL;
}

void TestSoundOutput::pipeWireReportGivesHeardTime()
{
    QFETCH(qint64, ageNs);
    QFETCH(quint32, rateDenom);
    QFETCH(qint64, delayTicks);
    QFETCH(qint64, queuedFrames);
    QFETCH(qint64, bufferedFrames);
    QFETCH(qint64, heardInNs);
    PipeWireTimeReport report;
    report.reportNs = 5'000'000'000;
    report.nowNs = report.reportNs + ageNs;
    report.graphRateNum = 1;
    report.graphRateDenom = rateDenom;
    report.delayTicks = delayTicks;
    report.queuedFrames = queuedFrames;
    report.bufferedFrames = bufferedFrames;
    report.streamRate = 44'100;
    QCOMPARE(heardInNsFromReport(report), heardInNs);
}

void TestSoundOutput::skippedCyclesAreToldFromACycleChange_data()
{
    QTest::addColumn<int>("cycleBefore"); // each call's so far (0: not known)
    QTest::addColumn<int>("cycle");       // this call's
    QTest::addColumn<qint64>("ticksStep"); // the graph's clock since the last call
    QTest::addColumn<quint32>("ticksPerSecond");
    QTest::addColumn<bool>("skipped");

    QTest::newRow("the next cycle") << 256 << 256 << 256LL << 48'000u << false;
    QTest::newRow("two cycles at once") << 256 << 256 << 512LL << 48'000u << true;
    QTest::newRow("three cycles at once") << 256 << 256 << 768LL << 48'000u << true;
    QTest::newRow("the cycle halves: the clock moves by the old one") << 512 << 256 << 512LL << 48'000u << false;
    QTest::newRow("the cycle doubles") << 256 << 512 << 256LL << 48'000u << false;
    QTest::newRow("the cycle not known") << 0 << 0 << 0LL << 48'000u << false;
    QTest::newRow("a clock at another rate than the stream's") << 256 << 256 << 512LL << 44'100u << false;
}

void TestSoundOutput::skippedCyclesAreToldFromACycleChange()
{
    QFETCH(int, cycleBefore);
    QFETCH(int, cycle);
    QFETCH(qint64, ticksStep);
    QFETCH(quint32, ticksPerSecond);
    QFETCH(bool, skipped);
    SkippedCycles watch;
    qint64 ticks = 0;
    for (int call = 0; call < 10; ++call, ticks += cycleBefore)
        QVERIFY(!watch.note(ticks, ticksPerSecond, cycleBefore, 48'000));
    QCOMPARE(watch.note(ticks - cycleBefore + ticksStep, ticksPerSecond, cycle, 48'000), skipped);
}

void TestSoundOutput::pulseAnswerGivesHeardTime_data()
{
    QTest::addColumn<qint64>("sinceTimestampNs");
    QTest::addColumn<qint64>("transportNs");
    QTest::addColumn<qint64>("unreadFrames");
    QTest::addColumn<qint64>("atNs"); // after the answer was read
    QTest::addColumn<qint64>("heardInNs");

    // 441 frames are 10 ms at 44.1 kHz; the device plays 20 ms after the server reads.
    QTest::newRow("current when timestamped, not a request's way back")
        << 20'000LL << 400'000LL << 441LL << -20'000LL << 30'000'000LL;
    QTest::newRow("read a hold's length late") << 300'000'000LL << 300'000LL << 441LL << -300'000'000LL
                                               << 30'000'000LL;
    QTest::newRow("system clock set back meanwhile") << -5'000'000LL << 300'000LL << 0LL << -300'000LL
                                                     << 20'000'000LL;
}

void TestSoundOutput::pulseAnswerGivesHeardTime()
{
    QFETCH(qint64, sinceTimestampNs);
    QFETCH(qint64, transportNs);
    QFETCH(qint64, unreadFrames);
    QFETCH(qint64, atNs);
    QFETCH(qint64, heardInNs);
    PulseTimingAnswer answer;
    answer.nowNs = 7'000'000'000;
    answer.sinceTimestampNs = sinceTimestampNs;
    answer.transportNs = transportNs;
    answer.readFrames = 44'100;
    answer.sinkLatencyNs = 20'000'000;
    answer.writtenFrames = answer.readFrames + unreadFrames;
    answer.sampleRate = 44'100;
    const PulseHeardTime heard = heardTimeFromPulseAnswer(answer);
    QCOMPARE(heard.atNs - answer.nowNs, atNs);
    QCOMPARE(heard.heardInNs, heardInNs);
}

// The stream opens on a worker, held up here as a server that does not
// answer would: the calls a window makes meanwhile return, and the sound
// asked for last is played once the stream opens, unless it is a session's
// click whose time has passed by then.
void TestSoundOutput::openingKeepsNobodyWaiting_data()
{
    QTest::addColumn<bool>("session");
    QTest::addColumn<int>("dueInMs");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<int>("openedAfterMs");
    QTest::addColumn<int>("played");
    QTest::addColumn<int>("dropped");

    QTest::newRow("a session's click, the stream opening in time") << true << 500 << false << 0 << 1 << 0;
    QTest::newRow("a session's click, the stream opening after its time") << true << 0 << false << 300 << 0 << 1;
    QTest::newRow("a session stopped while the stream opens") << true << 500 << true << 0 << 0 << 0;
    QTest::newRow("a sound outside a session, the stream opening late") << false << 0 << false << 300 << 1 << 0;
}

void TestSoundOutput::openingKeepsNobodyWaiting()
{
    QFETCH(bool, session);
    QFETCH(int, dueInMs);
    QFETCH(bool, stopped);
    QFETCH(int, openedAfterMs);
    QFETCH(int, played);
    QFETCH(int, dropped);
    QVERIFY(outputClosed());
    QSemaphore serverAnswers;
    std::shared_ptr<std::atomic<int>> starts;
    setStreamOpener([&](StreamFeed &feed, StreamChoice) {
        serverAnswers.acquire();
        return countingStream(feed, true, &starts);
    });
    if (session)
        holdSoundOutput();
    playWaveImage(constantWave(441, 16384), monotonicNowNs() + dueInMs * 1'000'000LL);
    if (stopped)
        dropUnheardSounds();
    QCOMPARE(soundOutputState(), SoundOutputState::Opening);
    QCOMPARE(soundHeardDelayNs(), 0);
    QTest::qWait(openedAfterMs);
    serverAnswers.release();
    QTRY_COMPARE(soundOutputState(), SoundOutputState::Open);
    QTest::qWait(dueInMs + 300);
    QCOMPARE(starts->load(), played);
    QCOMPARE(soundOutputCounts().droppedStarts, dropped);
    QVERIFY(outputClosed());
    setStreamOpener({});
}

// A session that found only SDL's output keeps asking for the system's own
// stream, and moves to it: every click is played once, on one of them.
void TestSoundOutput::sessionMovesToTheOwnStreamOnceItOpens()
{
    QVERIFY(outputClosed());
    std::shared_ptr<std::atomic<int>> onFallback;
    std::shared_ptr<std::atomic<int>> onOwn;
    int ownTries = 0;
    setStreamOpener([&](StreamFeed &feed, StreamChoice choice) -> std::unique_ptr<SoundStream> {
        if (choice == StreamChoice::Best)
            return countingStream(feed, false, &onFallback);
        return ++ownTries < 2 ? nullptr : countingStream(feed, true, &onOwn);
    });
    holdSoundOutput();
    QTRY_COMPARE(soundOutputState(), SoundOutputState::Open);
    const QByteArray click = constantWave(441, 16384);
    int asked = 0;
    for (; asked < 40 && !(onOwn && onOwn->load() >= 5); ++asked) {
        playWaveImage(click, monotonicNowNs());
        QTest::qWait(100);
    }
    QTest::qWait(300);
    QVERIFY(onOwn);
    QVERIFY(onOwn->load() >= 5);
    QCOMPARE(onFallback->load() + onOwn->load(), asked);
    QCOMPARE(ownTries, 2);
    QVERIFY(outputClosed());
    setStreamOpener({});
}

// Streams lost while they render, one after another: each closes on the
// worker while the session asks for the next, its thread ending before what
// it calls goes (the sanitizer builds check that).
void TestSoundOutput::lostStreamsCloseWhileTheNextOpens()
{
    QVERIFY(outputClosed());
    setStreamOpener([](StreamFeed &feed, StreamChoice) -> std::unique_ptr<SoundStream> {
        return std::make_unique<CountingStream>(feed, true, 2);
    });
    const int reopensBefore = soundOutputCounts().reopens;
    holdSoundOutput();
    const QByteArray click = constantWave(441, 16384);
    for (int i = 0; i < 300 && soundOutputCounts().reopens - reopensBefore < 10; ++i) {
        playWaveImage(click, monotonicNowNs());
        QTest::qWait(10);
    }
    QVERIFY(soundOutputCounts().reopens - reopensBefore >= 10);
    QVERIFY(outputClosed());
    setStreamOpener({});
}

// Brisquet held up while a session's click waits in the stream to be
// rendered: the stream's first output after the hold would play it late by
// the hold; it is dropped instead, and the next click plays.
void TestSoundOutput::clickWaitingThroughAHoldIsNotPlayedLate()
{
    QVERIFY(outputClosed());
    CountingStream *stream = countingSession(1, 300);
    QVERIFY(stream);
    const auto starts = stream->starts;
    const QByteArray click = constantWave(441, 16384);
    const int droppedBefore = soundOutputCounts().droppedStarts;
    // The hold first: the stream's thread takes it before it renders again,
    // so the click waits in the stream through it however late the host
    // wakes either thread (rendered about 70 ms from now, had it not).
    stream->holdMs = 300;
    playWaveImage(click, monotonicNowNs());
    QTest::qWait(600);
    QCOMPARE(starts->load(), 0);
    QCOMPARE(soundOutputCounts().droppedStarts, droppedBefore + 1);
    for (int i = 0; i < 20 && starts->load() == 0; ++i) {
        playWaveImage(click, monotonicNowNs());
        QTest::qWait(150);
    }
    QVERIFY(starts->load() >= 1);
    QVERIFY(outputClosed());
    setStreamOpener({});
}

// Brisquet held up: the window's thread may run again before the stream's
// has said where its frames are heard. A session's click asked for then
// waits for that, and plays, rather than being dropped as stale.
void TestSoundOutput::clickAskedBeforeTheStreamRunsAgainPlays()
{
    QVERIFY(outputClosed());
    CountingStream *stream = countingSession(1, 300);
    QVERIFY(stream);
    const auto starts = stream->starts;
    const int droppedBefore = soundOutputCounts().droppedStarts;
    stream->holdMs = 600;
    // The stream has not rendered for longer than a hold takes to notice,
    // even where its thread began the hold 200 ms late (sanitizer builds on
    // a host that stalls threads).
    QTest::qWait(400);
    // Due well after the stream is back: a host that stalls threads for
    // 70 ms must not make it too late to place.
    playWaveImage(constantWave(441, 16384), monotonicNowNs() + 500'000'000);
    QTRY_COMPARE_WITH_TIMEOUT(starts->load(), 1, 3000);
    QCOMPARE(soundOutputCounts().droppedStarts, droppedBefore);
    QVERIFY(outputClosed());
    setStreamOpener({});
}

// A stream that renders steadily but reports seldom (PulseAudio's timing
// answers come one at a time, at times 170 ms apart) is not taken for held
// up: no click it has scheduled is dropped.
void TestSoundOutput::streamReportingSeldomIsNotHeldUp()
{
    QVERIFY(outputClosed());
    CountingStream *stream = countingSession(20, 700); // reports 200 ms apart
    QVERIFY(stream);
    const auto starts = stream->starts;
    const int droppedBefore = soundOutputCounts().droppedStarts;
    const QByteArray click = constantWave(441, 16384);
    for (int i = 0; i < 8; ++i) {
        playWaveImage(click, monotonicNowNs());
        QTest::qWait(120);
    }
    QTest::qWait(400);
    QCOMPARE(soundOutputCounts().droppedStarts, droppedBefore);
    QCOMPARE(starts->load(), 8);
    QVERIFY(outputClosed());
    setStreamOpener({});
}

// A stream held up for less time than its output lasts (PulseAudio's holds
// 200 ms) has not run dry: the click it has scheduled still plays.
void TestSoundOutput::holdShorterThanTheOutputDropsNothing()
{
    QVERIFY(outputClosed());
    CountingStream *stream = countingSession(1, 300, 400'000'000);
    QVERIFY(stream);
    const auto starts = stream->starts;
    const int droppedBefore = soundOutputCounts().droppedStarts;
    playWaveImage(constantWave(441, 16384), monotonicNowNs()); // rendered about 450 ms from now
    stream->holdMs = 200;
    QTRY_COMPARE_WITH_TIMEOUT(starts->load(), 1, 3000);
    QCOMPARE(soundOutputCounts().droppedStarts, droppedBefore);
    QVERIFY(outputClosed());
    setStreamOpener({});
}

// A stream that keeps 200 ms of output and can write it again (PulseAudio's):
// its own thread writes again what the window's requests change. A Stop
// takes back a click it has written but not played; a session's first
// clicks, asked for before the stream can say when it is heard, go into
// what it has written, on their frames rather than late, each of them.
void TestSoundOutput::streamThatRewritesTakesBackAndPlacesEarlier_data()
{
    QTest::addColumn<int>("unknownMs"); // how long the stream's reports cannot say
    QTest::addColumn<int>("clicks"); // asked for at once, due 50 ms apart
    QTest::addColumn<int>("stopAfterMs"); // -1: no Stop
    QTest::addColumn<int>("heard");
    QTest::newRow("Stop takes back a click written") << 0 << 1 << 150 << 0;
    QTest::newRow("first click placed in what was written") << 300 << 1 << -1 << 1;
    QTest::newRow("two clicks placed in what was written") << 300 << 2 << -1 << 2;
}

void TestSoundOutput::streamThatRewritesTakesBackAndPlacesEarlier()
{
    QFETCH(int, unknownMs);
    QFETCH(int, clicks);
    QFETCH(int, stopAfterMs);
    QFETCH(int, heard);
    QVERIFY(outputClosed());
    CountingStream *stream = countingSession(1, unknownMs > 0 ? 50 : 400, 200'000'000, true, unknownMs / 10);
    QVERIFY(stream);
    const auto starts = stream->starts;
    const QByteArray click = constantWave(441, 16384);
    const qint64 dueNs = monotonicNowNs();
    for (int i = 0; i < clicks; ++i)
        playWaveImage(click, dueNs + i * 50'000'000LL);
    if (stopAfterMs >= 0) {
        QTest::qWait(stopAfterMs); // the click written by now: placed about 260 ms ahead, written 200 ms ahead
        dropUnheardSounds();
    }
    QTest::qWait(600);
    QCOMPARE(starts->load(), heard);
    QCOMPARE(soundOutputCounts().lateStarts, 0);
    QVERIFY(outputClosed());
    setStreamOpener({});
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (QCoreApplication::arguments().value(1) == u"child-no-device") {
        playWaveImage(constantWave(100, 1000), monotonicNowNs());
        (void)QTest::qWaitFor([] { return soundOutputState() != SoundOutputState::Opening; }, 20000);
        const bool unavailable = soundOutputState() == SoundOutputState::Unavailable;
        playWaveImage(constantWave(100, 1000), monotonicNowNs());
        QTest::qWait(100);
        const bool stillUnavailable = soundOutputState() == SoundOutputState::Unavailable;
        std::puts(unavailable && stillUnavailable ? "silent" : "tried again");
        return 0;
    }
    QTemporaryDir scratch;
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", scratch.filePath(QStringLiteral("device.raw")).toLocal8Bit());
    TestSoundOutput test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sound_output.moc"
