// The message player: queue, tags, stops, completions, failures and the scratch files, over the
// stream (driven block by block) and over the file back-ends (real child processes and the
// silent wait).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_error.h"
#include "audio/cw_player.h"
#include "audio/process_player.h"
#include "audio/silent_wait.h"
#include "eventually.h"
#include "manual_device.h"
#include "morse/synth.h"
#include "morse/wav.h"
#include "record.h"
#include "stuck_device.h"

namespace velkor {
namespace {

using Block = std::vector<std::int16_t>;
using namespace std::chrono_literals;

using Record = testing::Record;

// A file that is missing or can't be opened gives an empty vector and no error, so a comparison
// with the expected bytes fails in the normal way.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file that does not exist yet reads as no lines. The start test relies on this: it counts "0
// played" before the first child has written anything.
std::vector<std::string> read_lines(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// A folder for the test's own files, removed afterwards.
class TempDir {
public:
    // The process id keeps test programs that run at the same time apart, and the counter keeps
    // folders within one process apart, as a fixture's folder and a test's own may exist together.
    TempDir() {
        path_ = std::filesystem::temp_directory_path() /
                ("velkor_player_test_" + std::to_string(::getpid()) + "_" + std::to_string(next()++));
        std::filesystem::create_directories(path_);
    }
    // Uses the error_code form of remove_all, because an exception leaving a destructor would end
    // the whole test program.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    // The counter is a plain int without a lock, so folders have to be created from one thread at
    // a time.
    static int& next() {
        static int n = 0;
        return n;
    }
    std::filesystem::path path_;
};

// ---------------------------------------------------------------------------------------------
// Over the stream, with the test as the audio thread.

// Holds the synthesis of the message "X" until opened, so that a test acts while the worker is
// inside it. The other messages are synthesised at once.
class SynthGate {
public:
    // The returned function keeps a pointer to this gate and runs on the player's worker, so the
    // gate must be declared before the player and outlive it.
    std::function<std::vector<std::int16_t>(const PlayRequest&, int)> synth() {
        return [this](const PlayRequest& r, int rate) {
            if (r.text == "X") {
                // The wait gives the mutex up while it sleeps, which is what lets wait_entered()
                // and open() take it while the worker is held here. This wait has no time limit,
                // so the worker gets past "X" only after open().
                std::unique_lock lock(m_);
                entered_ = true;
                cv_.notify_all();
                cv_.wait(lock, [&] { return open_; });
            }
            return build_samples(r.text, r.wpm, r.fwpm, r.freq, r.volume, rate);
        };
    }
    // True once "X" is being synthesised (within a bound).
    bool wait_entered() {
        // Checks a flag and not just the wake-up, so it also returns at once when the worker
        // entered before the test began to wait.
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
    }
    // The flag is set under the mutex so that the worker can't miss it between its check and its
    // sleep. One condition variable serves both directions, hence notify_all.
    void open() {
        {
            std::lock_guard lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    // Both flags stay set once raised: after open() a further "X" passes straight through. A test
    // that needs to hold the worker again needs a new gate.
    bool entered_ = false, open_ = false;
};

// Each test drives the output itself: the player mixes into a StreamTone over a ManualDevice, and
// time in the stream moves on only when the test pumps blocks. The fixture's records and folder
// are destroyed after the test body, so they outlive a Player declared there whose callbacks point
// at them.
class StreamPlayer : public ::testing::Test {
protected:
    PlayerOptions options() {
        PlayerOptions o;
        // The player calls this in the background, so `device` is null until the stream has been
        // opened. Tests call settle() before they use it. The StreamTone owns the device, and the
        // fixture keeps just a plain pointer for pumping.
        o.open_stream = [this] {
            auto d = std::make_unique<testing::ManualDevice>();
            device = d.get();
            return std::make_unique<StreamTone>(600, 0.6, std::move(d));
        };
        o.log = log.sink();
        o.temp_root = tmp.path();
        return o;
    }

    // Pumps blocks until the stream has no message any more; returns what was heard.
    Block pump_until_done(Player& p) {
        // The loop has an upper bound, so a message that never ends fails the check below instead
        // of hanging the test. The result consists of whole blocks and can therefore run on past
        // the message's last sample.
        Block heard;
        for (int i = 0; i < 100000 && !p.stream()->msg_done(); ++i) {
            Block b = device->pump();
            heard.insert(heard.end(), b.begin(), b.end());
        }
        EXPECT_TRUE(p.stream()->msg_done());
        return heard;
    }

    // Waits for the device to be opened in the background and takes the line that names it.
    void settle(Player& p) {
        // Must come before any use of `device` or stream(). The log has to hold exactly the
        // opening line and is then emptied, so a test's later checks of the log see just what the
        // test itself caused.
        ASSERT_TRUE(eventually([&] { return p.output_settled(); }));
        ASSERT_TRUE(p.has_stream());
        EXPECT_EQ(log.items(), std::vector<std::string>{"[PLAYER] PortAudio output: manual device"});
        log.clear();
    }

    bool message_handed_over(Player& p, AudioTag tag) {
        // Both conditions are needed: msg_done() tells that the mixer holds some message, and the
        // tag tells which kind. Two messages in a row with the same tag can't be told apart this
        // way.
        return eventually([&] { return !p.stream()->msg_done() && p.current_tag() == tag; });
    }

    // Speed 20, volume 0.6 and the rate 44100 are fixed here, so a test that compares with these
    // samples has to queue its message with the same speed and volume.
    static Block samples(const std::string& text, double freq) {
        return build_samples(text, 20, std::nullopt, freq, 0.6, 44100);
    }

    // Compares just the beginning, because pumped audio comes in whole blocks and goes on after
    // the message. The size check comes first, as std::equal would otherwise read past the end of
    // a short recording.
    static bool starts_with(const Block& heard, const Block& msg) {
        return heard.size() >= msg.size() && std::equal(msg.begin(), msg.end(), heard.begin());
    }

    // Declared first and so destroyed last of these members, after the records.
    TempDir tmp;
    Record log, done;
    testing::ManualDevice* device = nullptr;
    std::atomic<Player*> player{nullptr};  // for observers that look at the player they run in
};

TEST_F(StreamPlayer, TagsChooseWhichQueuedAndCurrentMessagesAStopReaches) {
    Player p(options());
    settle(p);
    ASSERT_TRUE(p.has_stream());
    EXPECT_EQ(p.sidetone_backend(), "fast (PortAudio)");
    p.play({"E", 20, std::nullopt, 500, 0.6, done.done("A"), AudioTag::rx});
    p.play({"T", 20, std::nullopt, 700, 0.6, done.done("B"), AudioTag::tx});
    p.play({"I", 20, std::nullopt, 900, 0.6, done.done("C"), AudioTag::rx});

    ASSERT_TRUE(message_handed_over(p, AudioTag::rx));
    // A dot at 20 words per minute lasts 1.2 / 20 = 0.06 s, or 2646 samples at 44100. The six
    // blocks of 256 compared below, 1536 samples, therefore end well before A does.
    const Block a = samples("E", 500), b = samples("T", 700);
    Block heard = device->pump(4);
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), a.begin()));

    p.stop(AudioTag::tx);  // drops B only; A plays on
    EXPECT_EQ(p.queued_tags(), std::vector<AudioTag>{AudioTag::rx});
    EXPECT_EQ(p.current_tag(), AudioTag::rx);
    EXPECT_FALSE(p.stream()->msg_done());
    heard = device->pump(2);
    // The first four blocks took 4 * 256 = 1024 samples, so the next two must continue at sample
    // 1024. This shows that dropping B neither restarted A nor left a gap in it.
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), a.begin() + 4 * 256));

    p.stop(AudioTag::rx);  // drops C and cuts A off
    EXPECT_TRUE(p.queued_tags().empty());
    // The worker moves on at once; nothing else is queued.
    ASSERT_TRUE(eventually([&] { return !p.current_tag(); }));
    EXPECT_TRUE(p.stream()->msg_done());
    // The cut leaves no tail: the very first block after the stop must already be pure silence.
    heard = device->pump(2);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](auto s) { return s == 0; }));

    // Then B again, queued after the stop, plays whole.
    p.play({"T", 20, std::nullopt, 700, 0.6, done.done("B"), AudioTag::tx});
    ASSERT_TRUE(message_handed_over(p, AudioTag::tx));
    EXPECT_TRUE(starts_with(pump_until_done(p), b));
    // One completion is the full count. A was cut off, and the first B and C were dropped from the
    // queue, and none of these may run its callback. The "B" recorded here comes from the message
    // queued after the stop.
    ASSERT_TRUE(eventually([&] { return done.items().size() == 1; }));
    EXPECT_EQ(done.items(), std::vector<std::string>{"B"});
    EXPECT_TRUE(log.items().empty());
}

TEST_F(StreamPlayer, StopOfTheCurrentTagLetsTheNextQueuedMessagePlay) {
    Player p(options());
    settle(p);
    p.play({"E", 20, std::nullopt, 500, 0.6, done.done("A"), AudioTag::rx});
    p.play({"T", 20, std::nullopt, 700, 0.6, done.done("B"), AudioTag::tx});
    p.play({"I", 20, std::nullopt, 900, 0.6, done.done("C"), AudioTag::rx});
    ASSERT_TRUE(message_handed_over(p, AudioTag::rx));
    // Three blocks are taken first so that A is stopped in the middle of its sound and not before
    // it began.
    device->pump(3);
    p.stop(AudioTag::rx);
    ASSERT_TRUE(message_handed_over(p, AudioTag::tx));  // B is next
    // B must be heard from its first sample, so no rest of A may come before it in the stream.
    EXPECT_TRUE(starts_with(pump_until_done(p), samples("T", 700)));
    // Waiting for the current tag to go as well shows that the worker found nothing after B: C has
    // the stopped tag and had to leave the queue together with A.
    ASSERT_TRUE(eventually([&] { return !done.items().empty() && !p.current_tag(); }));
    EXPECT_EQ(done.items(), std::vector<std::string>{"B"});
    EXPECT_TRUE(p.queued_tags().empty());
}

TEST_F(StreamPlayer, StopWhileIdleAffectsNothingLater) {
    Player p(options());
    settle(p);
    // With nothing current or queued, a stop must not be remembered and applied to the next
    // message. Both the untagged and the tagged form are tried.
    p.stop();
    p.stop(AudioTag::tx);
    p.play({"E", 20, std::nullopt, 600, 0.6, done.done("E")});
    // The message was queued without a tag, so this also shows that a request's tag is rx unless
    // it is given.
    ASSERT_TRUE(message_handed_over(p, AudioTag::rx));
    EXPECT_TRUE(starts_with(pump_until_done(p), samples("E", 600)));
    EXPECT_TRUE(eventually([&] { return done.has("E"); }));
}

TEST_F(StreamPlayer, MessageStoppedDuringSynthesisIsNeverHeardAndHasNoCompletion) {
    // A stop without a tag reaches every message and one with rx reaches X, so both skip it. The
    // tx stop does not match X, which must then play as if nothing had happened.
    struct Case {
        std::optional<AudioTag> stop_tag;
        bool skipped;
    };
    for (Case c : {Case{std::nullopt, true}, Case{AudioTag::rx, true}, Case{AudioTag::tx, false}}) {
        SCOPED_TRACE(::testing::PrintToString(c.stop_tag));
        // The gate and `finished` are declared before the player, so the player is destroyed first
        // and its worker can't use them after their end.
        SynthGate gate;
        PlayerOptions o = options();
        o.synth_samples = gate.synth();
        Record finished;
        Player p(std::move(o));
        settle(p);
        p.play({"X", 20, std::nullopt, 800, 0.6, finished.done("X"), AudioTag::rx});
        ASSERT_TRUE(gate.wait_entered());
        // The order matters: the stop comes while the worker is inside the synthesis of X, then
        // the gate opens, and E is queued last. E has the tag rx too, but a stop reaches just what
        // was there when it was called.
        p.stop(c.stop_tag);
        gate.open();
        p.play({"E", 20, std::nullopt, 600, 0.6, finished.done("E"), AudioTag::rx});

        // The tag is no help here, since X and E are both rx. Which one is playing is decided by
        // comparing the samples below.
        ASSERT_TRUE(eventually([&] { return !p.stream()->msg_done(); }));
        Block first = pump_until_done(p);
        const Block expected_first = samples(c.skipped ? "E" : "X", c.skipped ? 600 : 800);
        EXPECT_TRUE(starts_with(first, expected_first));
        if (!c.skipped) {
            // The player hands E over as soon as X is done, so the pump may have carried on
            // into it; otherwise E is still to come.
            Block rest(first.begin() + std::ptrdiff_t(std::min(first.size(), expected_first.size())),
                       first.end());
            // An empty rest also counts as all zeros, so both cases, nothing after X and only
            // silence after X, lead to waiting for E.
            if (std::all_of(rest.begin(), rest.end(), [](std::int16_t v) { return v == 0; })) {
                ASSERT_TRUE(eventually([&] { return !p.stream()->msg_done(); }));
                rest = pump_until_done(p);
            }
            // The first sound of E, wherever in its block the silence after X let it start.
            const Block e = samples("E", 600);
            // Finds the first sample that is not zero. Both sides are cut there, because the
            // amount of silence before E differs from run to run.
            const auto sound = [](const Block& b) {
                return std::find_if(b.begin(), b.end(), [](std::int16_t v) { return v != 0; });
            };
            const auto heard = sound(rest), wanted = sound(e);
            // Checks that the recording has at least as many samples left as E has from its first
            // sound. Without it the comparison below could read past the end of `rest`.
            ASSERT_GE(rest.end() - heard, e.end() - wanted);
            EXPECT_TRUE(std::equal(wanted, e.end(), heard));
        }
        ASSERT_TRUE(eventually([&] { return finished.has("E"); }));
        // A skipped X leaves no completion behind, while an X that played reports before E, in the
        // order of the queue.
        const std::vector<std::string> expected =
            c.skipped ? std::vector<std::string>{"E"} : std::vector<std::string>{"X", "E"};
        EXPECT_EQ(finished.items(), expected);
    }
}

TEST_F(StreamPlayer, FailuresAreReportedAndCompletionsStillRun) {
    PlayerOptions o = options();
    // BAD fails on the worker before there are any samples. The worker must survive this and go on
    // to the next message.
    o.synth_samples = [](const PlayRequest& r, int rate) {
        if (r.text == "BAD") throw std::runtime_error("synthesis broke");
        return build_samples(r.text, r.wpm, r.fwpm, r.freq, r.volume, rate);
    };
    Player p(std::move(o));
    settle(p);
    p.play({"BAD", 20, std::nullopt, 600, 0.6, done.done("BAD")});
    // The entry is added before the throw, so the record shows that the callback ran even though
    // it failed. An exception from a callback must not keep T from playing.
    p.play({"E", 20, std::nullopt, 600, 0.6, [&] {
                done.add("E");
                throw std::runtime_error("callback broke");
            }});
    p.play({"T", 20, std::nullopt, 600, 0.6, done.done("T")});
    // Two rounds for three messages: BAD never has samples in the mixer, so just E and T have to
    // be pumped.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(eventually([&] { return !p.stream()->msg_done(); }));
        pump_until_done(p);
    }
    ASSERT_TRUE(eventually([&] { return done.has("T"); }));
    EXPECT_EQ(done.items(), (std::vector<std::string>{"BAD", "E", "T"}));
    EXPECT_EQ(log.items(),
              (std::vector<std::string>{"[PLAYER] error: RuntimeError('synthesis broke')",
                                        "[PLAYER] on_done error: RuntimeError('callback broke')"}));
}

TEST_F(StreamPlayer, StalledStreamIsHaltedAndReported) {
    PlayerOptions o = options();
    // A short margin lets the player give up quickly. As no test code pumps the device, the
    // message can't end in any other way.
    o.stall_margin = 20ms;
    Player p(std::move(o));
    settle(p);
    p.play({"E", 40, std::nullopt, 600, 0.6, done.done("E")});  // never pumped
    ASSERT_TRUE(eventually([&] { return done.has("E"); }));
    EXPECT_EQ(log.items(),
              std::vector<std::string>{"[PLAYER] error: TimeoutError('the audio stream stopped playing')"});
    // The message is gone from the mixer although not one block was pumped, so a stalled message
    // does not stay behind in the stream.
    EXPECT_TRUE(p.stream()->msg_done());
}

TEST_F(StreamPlayer, StartIsReportedOnceTheSamplesAreInTheMixerAndNotForAStoppedMessage) {
    // What the observer saw when it ran: the message, and whether the mixer already held it.
    Record started;
    SynthGate gate;
    PlayerOptions o = options();
    o.on_start = [&](const PlayRequest& r) {
        // The observer runs inside the player but needs the player itself, and so reads it through
        // the fixture's atomic pointer. Until the test has set that pointer, the null check makes
        // the entry read "not in mixer".
        Player* self = player.load();
        const bool in_mixer = self && !self->stream()->msg_done();
        started.add(r.text + "/" + std::string(tag_name(r.tag)) + (in_mixer ? "/in mixer" : "/not in mixer"));
        if (r.text == "BAD") throw std::runtime_error("observer broke");
    };
    o.synth_samples = gate.synth();
    Player p(std::move(o));
    // Set before the first play(), so that the observer finds the player when the first message
    // starts.
    player = &p;
    settle(p);

    p.play({"E", 20, std::nullopt, 600, 0.6, done.done("E"), AudioTag::rx});
    p.play({"X", 20, std::nullopt, 600, 0.6, done.done("X"), AudioTag::tx});
    // Pumping begins only after the observer has reported. Pumping earlier could empty the mixer
    // before the observer looked, and the entry would then say "not in mixer".
    ASSERT_TRUE(eventually([&] { return !started.items().empty(); }));
    EXPECT_EQ(started.items(), std::vector<std::string>{"E/rx/in mixer"});
    pump_until_done(p);
    ASSERT_TRUE(gate.wait_entered());
    p.stop(AudioTag::tx);  // X is stopped while it is synthesised: never heard, never reported
    gate.open();
    p.play({"BAD", 20, std::nullopt, 600, 0.6, done.done("BAD"), AudioTag::rx});
    // The stopped X was tx, so waiting for rx makes sure that it is BAD that is in the mixer.
    ASSERT_TRUE(message_handed_over(p, AudioTag::rx));
    // A failing observer is reported; the message plays on to its end.
    EXPECT_TRUE(starts_with(pump_until_done(p), samples("BAD", 600)));
    ASSERT_TRUE(eventually([&] { return done.has("BAD"); }));
    EXPECT_EQ(started.items(), (std::vector<std::string>{"E/rx/in mixer", "BAD/rx/in mixer"}));
    EXPECT_EQ(done.items(), (std::vector<std::string>{"E", "BAD"}));
    EXPECT_EQ(log.items(),
              std::vector<std::string>{"[PLAYER] on_start error: RuntimeError('observer broke')"});
    // Cleared while the player still exists, so the fixture does not keep a pointer to a destroyed
    // object.
    player = nullptr;
}

TEST_F(StreamPlayer, SidetoneGoesToTheStream) {
    Player p(options());
    settle(p);
    ToneMixer& mixer = p.stream()->mixer();
    // Pitches are rounded to the nearest 5 Hz: 602 / 5 = 120.4 gives 120 and so 600, and 803 / 5 =
    // 160.6 gives 161 and so 805. Preparing sets pitch and volume but leaves the target at 0, so
    // nothing sounds yet.
    p.sidetone_prepare(602, 0.3);
    EXPECT_EQ(mixer.freq(), 600);
    EXPECT_DOUBLE_EQ(mixer.vol(), 0.3);
    EXPECT_EQ(mixer.target(), 0.0);
    p.sidetone_on(803, 0.5);
    EXPECT_EQ(mixer.freq(), 805);
    EXPECT_DOUBLE_EQ(mixer.vol(), 0.5);
    EXPECT_EQ(mixer.target(), 1.0);
    // The target changes at once, but the gain follows it only while blocks are rendered, so one
    // block has to be pumped before it can be checked.
    device->pump();
    EXPECT_GT(mixer.gain(), 0.0);
    // A stop leaves the sidetone alone.
    p.stop();
    EXPECT_EQ(mixer.target(), 1.0);
    p.sidetone_off();
    EXPECT_EQ(mixer.target(), 0.0);
    // With a stream the tone is mixed live, and no sidetone file may be written.
    EXPECT_FALSE(std::filesystem::exists(p.scratch_dir() / "sidetone.wav"));
}

// The window learns the sidetone's final text from one report instead of asking every beat.
TEST_F(StreamPlayer, TheSettledOutputIsReportedOnceAfterTheStreamOpened) {
    // Atomic because the report can come from another thread than the one that checks it here.
    std::atomic<int> reports{0};
    PlayerOptions o = options();
    o.on_output_settled = [&] { ++reports; };
    Player p(std::move(o));
    settle(p);
    ASSERT_TRUE(eventually([&] { return reports.load() == 1; }));
    EXPECT_EQ(p.sidetone_backend(), "fast (PortAudio)");
    p.play({"E", 40, std::nullopt, 600, 0.6, done.done("E")});
    ASSERT_TRUE(eventually([&] { return !p.stream()->msg_done(); }));
    pump_until_done(p);
    ASSERT_TRUE(eventually([&] { return done.has("E"); }));
    // Closed by hand so that a second report made during closing would still be counted by the
    // check below.
    p.close();
    EXPECT_EQ(reports.load(), 1);
}

TEST_F(StreamPlayer, CloseStopsEverythingClosesTheStreamAndRemovesTheScratchFolder) {
    Player p(options());
    settle(p);
    // The path is copied while the folder exists, since the check after close() needs it to show
    // that the folder is gone.
    const auto dir = p.scratch_dir();
    EXPECT_EQ(dir.parent_path(), tmp.path());
    EXPECT_EQ(dir.filename().string().rfind("trellan_", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    p.play({"PARIS", 20, std::nullopt, 600, 0.6, done.done("P")});
    p.play({"E", 20, std::nullopt, 600, 0.6, done.done("E")});
    ASSERT_TRUE(eventually([&] { return !p.stream()->msg_done(); }));
    p.close();  // the message is never pumped: close must not wait for it
    // The device is read after close(), so closing must shut the stream without destroying it. The
    // pointer holds until the player itself goes.
    EXPECT_TRUE(device->closed());
    EXPECT_FALSE(std::filesystem::exists(dir));
    // Neither the message that was playing nor the one in the queue may run its completion when
    // the player closes.
    EXPECT_TRUE(done.items().empty());
    // Closing a closed player is allowed and just has to return.
    p.close();
}

TEST(PlayerConstruction, FailsWhenTheScratchFolderCannotBeMade) {
    PlayerOptions o;
    o.temp_root = "/nonexistent/velkor/folder";
    EXPECT_THROW(Player p(std::move(o)), std::exception);
}

TEST(PlayerConstruction, ReportsAnUnavailableStreamAndUsesTheFileBackEnds) {
    Record log;
    PlayerOptions o;
    // The return type is spelled out because the body only throws, and the compiler would
    // otherwise deduce void.
    o.open_stream = []() -> std::unique_ptr<StreamTone> {
        // The two arguments appear in the log as a type and its text: PortAudioError('Error
        // querying device -1').
        throw AudioError("PortAudioError", "Error querying device -1");
    };
    o.log = log.sink();
    Player p(std::move(o));
    EXPECT_FALSE(p.has_stream());
    EXPECT_EQ(log.items(),
              std::vector<std::string>{
                  "[PLAYER] PortAudio sidetone unavailable: PortAudioError('Error querying device -1')"});
    EXPECT_EQ(p.sidetone_backend(), "none");
}

// Runs `make` on a thread of its own and waits for it up to `limit`: a construction or close that
// blocks fails the test instead of hanging it. `unblock` lets a stuck call finish afterwards.
template <class F>
bool returns_within(F make, std::chrono::seconds limit, const std::function<void()>& unblock) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    // `make` must not throw, as an exception leaving the thread's function ends the whole program.
    std::thread t([make, done]() mutable {
        make();
        *done = true;
    });
    const bool ok = eventually([&] { return done->load(); }, limit);
    // Has to come before the join: if the call is still stuck, join() would wait for it without
    // limit. A call that returns only after being unblocked still counts as a failure.
    if (!ok) unblock();
    t.join();
    return ok;
}

TEST(PlayerOverAStuckDevice, GivesUpInTimeAndPlaysOnTheFileBackEndsWithoutTouchingItAgain) {
    // The test and the device share the probe, because the device can outlive the player: its
    // thread may still be inside the opening call after the player has closed.
    auto probe = std::make_shared<testing::StuckDevice::Probe>();
    TempDir tmp;
    Record log, done;
    PlayerOptions o;
    o.open_stream = [probe] {
        return std::make_unique<StreamTone>(600, 0.6, std::make_unique<testing::StuckDevice>(probe));
    };
    o.open_limit = 300ms;
    o.log = log.sink();
    o.temp_root = tmp.path();
    std::atomic<int> settled{0};
    o.on_output_settled = [&] { ++settled; };
    std::unique_ptr<Player> p;
    ASSERT_TRUE(
        returns_within([&] { p = std::make_unique<Player>(std::move(o)); }, 10s, [&] { probe->release(); }))
        << "the player waited for the device while it was built";
    EXPECT_EQ(p->sidetone_backend(), "starting (PortAudio)");
    p->sidetone_on(600, 0.6);  // the key goes down while the device is still opening
    p->sidetone_off();
    // Queued while the output is still undecided. The message has to wait for the decision and
    // then play on the file back-end, and its completion shows that it was not lost.
    p->play({"E", 40, std::nullopt, 600, 0.6, done.done("E")});
    ASSERT_TRUE(eventually([&] { return done.has("E"); }));
    // This single line also shows that neither the key press during the opening nor the message
    // caused an error.
    EXPECT_EQ(log.items(),
              std::vector<std::string>{"[PLAYER] PortAudio sidetone unavailable: "
                                       "TimeoutError('the audio device did not open within 300 ms')"});
    EXPECT_FALSE(p->has_stream());
    EXPECT_EQ(p->sidetone_backend(), "none");
    EXPECT_EQ(settled.load(), 1);  // the window is told the file back-ends took over
    ASSERT_TRUE(returns_within([&] { p->close(); }, 10s, [&] { probe->release(); }))
        << "closing waited for the stuck device";
    // The device is still inside its opening call, so the player must leave it alone and not close
    // it from outside.
    EXPECT_FALSE(probe->is_closed());
    // When the library comes back at last, the device is closed by its own thread.
    probe->release();
    EXPECT_TRUE(eventually([&] { return probe->is_closed(); }));
}

TEST(PlayerOverAStuckDevice, ClosingWhileTheDeviceIsOpeningDoesNotWaitForIt) {
    auto probe = std::make_shared<testing::StuckDevice::Probe>();
    TempDir tmp;
    Record log;
    PlayerOptions o;
    o.open_stream = [probe] {
        return std::make_unique<StreamTone>(600, 0.6, std::make_unique<testing::StuckDevice>(probe));
    };
    // Far longer than the 10 s allowed for closing, so close() can't pass merely because the
    // opening limit ran out.
    o.open_limit = 60s;
    o.log = log.sink();
    o.temp_root = tmp.path();
    Player p(std::move(o));
    // The empty last field means no completion. The message gives the worker something to hold
    // while the device is still opening.
    p.play({"E", 40, std::nullopt, 600, 0.6, {}});
    ASSERT_TRUE(returns_within([&] { p.close(); }, 10s, [&] { probe->release(); }));
    EXPECT_TRUE(log.items().empty());  // giving up while closing is not a fault to report
    probe->release();
    EXPECT_TRUE(eventually([&] { return probe->is_closed(); }));
}

// The stream hangs in a re-open (a deeper buffer asked of a sound server that stopped answering):
// a message queued meanwhile is given up as a stall with its completion, and closing does not
// wait for the device, which closes by itself once it comes back.
TEST(PlayerOverAStuckDevice, ClosingWhileTheStreamHangsInAReopenDoesNotWaitForIt) {
    auto probe = std::make_shared<testing::StuckDevice::Probe>();
    TempDir tmp;
    Record log, done;
    PlayerOptions o;
    o.open_stream = [probe] {
        return std::make_unique<StreamTone>(600, 0.6, std::make_unique<testing::StuckReopenDevice>(probe));
    };
    o.log = log.sink();
    o.temp_root = tmp.path();
    // Kept short so that the message queued during the re-open is soon given up as a stall.
    o.stall_margin = 100ms;
    auto p = std::make_unique<Player>(std::move(o));
    // The latency has a value only once the stream is open. Asking for another buffer before that
    // would test the first opening and not a re-open.
    ASSERT_TRUE(eventually([&] { return p->output_latency().has_value(); }));
    p->set_audio_buffer(AudioBuffer::Safe);  // re-opened at the next quiet second
    ASSERT_TRUE(probe->stuck_within(10s)) << "the device was not re-opened";

    p->play({"E", 40, std::nullopt, 600, 0.6, done.done("E")});
    const bool completed = eventually([&] { return done.has("E"); });
    EXPECT_TRUE(completed) << "the message waited for the re-open";
    // The log is compared only after the completion has run. If the message is still waiting, the
    // stall line may not exist yet, and a second failure would say nothing new.
    if (completed) {
        EXPECT_EQ(log.items(), (std::vector<std::string>{
                                   "[PLAYER] PortAudio output: manual device",
                                   "[PLAYER] error: TimeoutError('the audio stream stopped playing')"}));
    }
    ASSERT_TRUE(returns_within([&] { p->close(); }, 10s, [&] { probe->release(); }))
        << "closing waited for the re-open";
    EXPECT_FALSE(probe->is_closed());
    // The player object itself is destroyed while the device is still stuck. What closes the
    // device after the release must therefore not need the player any more.
    p.reset();
    probe->release();
    EXPECT_TRUE(eventually([&] { return probe->is_closed(); }));
}

TEST_F(StreamPlayer, CountersAreReportedPeriodicallyAndAtClose) {
    // Two things cause a report: debug, even when all counters are zero, or a counter that is not
    // zero, even without debug. With neither, both the periodic line and the one at close stay
    // out.
    struct Case {
        bool debug;
        int underflows;
        bool minute_line;  // a periodic line is expected
        bool close_line;
    };
    for (Case c : {Case{false, 0, false, false}, Case{true, 0, true, true}, Case{false, 2, true, true}}) {
        SCOPED_TRACE(std::to_string(c.debug) + "/" + std::to_string(c.underflows));
        PlayerOptions o = options();
        o.report_every = 100ms;
        {
            Player p(std::move(o));
            settle(p);
            p.set_debug(c.debug);
            p.play({"E", 20, std::nullopt, 600, 0.6, done.done("E")});
            ASSERT_TRUE(message_handed_over(p, AudioTag::rx));
            // Underflows are counted straight into the mixer, as the manual device does not
            // produce any by itself.
            for (int i = 0; i < c.underflows; ++i) p.stream()->mixer().count_underflow();
            pump_until_done(p);
            const std::string underflows =
                std::to_string(c.underflows) + (c.underflows == 1 ? " underflow" : " underflows");
            // Ends before the length of time, which differs from run to run, so lines are compared
            // by their beginning.
            const std::string want = "[PLAYER] stream: " + underflows + ", 0 silent blocks, 0 stalls in ";
            const auto has_line = [&] {
                for (const auto& l : log.items())
                    if (l.rfind(want, 0) == 0) return true;
                return false;
            };
            if (c.minute_line)
                EXPECT_TRUE(eventually(has_line)) << want;
            else {
                std::this_thread::sleep_for(300ms);  // three periods pass without a line
                EXPECT_FALSE(has_line());
            }
            log.clear();
            p.close();
            const auto items = log.items();
            if (c.close_line) {
                ASSERT_EQ(items.size(), 1u);
                // The same number of underflows as in the periodic line is expected again, so the
                // close line gives a total that earlier reports do not reset.
                EXPECT_EQ(
                    items[0].rfind(
                        "[PLAYER] stream at close: " + underflows + ", 0 silent blocks, 0 stalls in ", 0),
                    0u)
                    << items[0];
            } else {
                EXPECT_TRUE(items.empty());
            }
        }
        // Emptied after the player is gone, because settle() in the next case expects the log to
        // hold nothing but the opening line.
        log.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// Over the file back-ends.

class FilePlayer : public ::testing::Test {
protected:
    // Takes the back-end over, so a test that wants to question it later must fetch a plain
    // pointer before the move. That pointer holds only as long as the player.
    PlayerOptions options(std::unique_ptr<FileBackend> backend) {
        PlayerOptions o;
        o.backend = std::move(backend);
        o.log = log.sink();
        o.temp_root = tmp.path();
        return o;
    }
    TempDir tmp;
    Record log, done;
};

TEST_F(FilePlayer, FourMessageFilesAreUsedInRotation) {
    // In the shell command below this path becomes $0, and the message file that ProcessPlayer
    // appends to the command becomes $1.
    const auto played = tmp.path() / "played.txt";
    // The child records the file it was given, as afplay would play it.
    auto backend = std::make_unique<ProcessPlayer>(
        std::vector<std::string>{"/bin/sh", "-c", "printf '%s\\n' \"$1\" >> \"$0\"", played.string()});
    Player p(options(std::move(backend)));
    // One message more than there are files, so the fifth (index 4, and 4 mod 4 = 0) goes into
    // msg0.wav again.
    const std::vector<std::string> texts{"A", "B", "C", "D", "E"};
    for (const auto& t : texts) p.play({t, 20, std::nullopt, 600, 0.6, done.done(t)});
    ASSERT_TRUE(eventually([&] { return done.items().size() == texts.size(); }));
    EXPECT_EQ(done.items(), texts);

    std::vector<std::string> names;
    for (const auto& l : read_lines(played)) names.push_back(std::filesystem::path(l).filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"msg0.wav", "msg1.wav", "msg2.wav", "msg3.wav", "msg0.wav"}));
    // The fifth message overwrote the first one's file; the others keep theirs.
    EXPECT_EQ(read_bytes(p.scratch_dir() / "msg0.wav"), build_wav("E", 20).bytes);
    EXPECT_EQ(read_bytes(p.scratch_dir() / "msg1.wav"), build_wav("B", 20).bytes);
    EXPECT_TRUE(log.items().empty());
}

TEST_F(FilePlayer, TaggedStopsTerminateOnlyTheChildTheyReach) {
    // `exec` replaces the shell by sleep, so the process id that the back-end knows is that of the
    // sleeping program itself, and ending it leaves no child of a shell behind. The last "sh"
    // fills $0, so the appended file becomes $1 and is ignored.
    auto backend =
        std::make_unique<ProcessPlayer>(std::vector<std::string>{"/bin/sh", "-c", "exec sleep 30", "sh"});
    ProcessPlayer* proc = backend.get();
    Player p(options(std::move(backend)));
    p.play({"A", 20, std::nullopt, 600, 0.6, done.done("A"), AudioTag::rx});
    p.play({"B", 20, std::nullopt, 600, 0.6, done.done("B"), AudioTag::tx});
    p.play({"C", 20, std::nullopt, 600, 0.6, done.done("C"), AudioTag::rx});
    ASSERT_TRUE(eventually([&] { return proc->running().has_value(); }));
    const pid_t child = *proc->running();

    p.stop(AudioTag::tx);
    EXPECT_EQ(p.queued_tags(), std::vector<AudioTag>{AudioTag::rx});
    // The same process id as before shows that the tx stop did not end and restart the child.
    EXPECT_EQ(proc->running(), child);
    // Signal 0 sends nothing and just checks that the process exists.
    EXPECT_EQ(::kill(child, 0), 0);  // still running

    p.stop(AudioTag::rx);
    EXPECT_TRUE(p.queued_tags().empty());
    ASSERT_TRUE(eventually([&] { return !proc->running() && !p.current_tag(); }));
    EXPECT_TRUE(done.items().empty());
    EXPECT_TRUE(log.items().empty());  // a terminated player is no failure
}

TEST_F(FilePlayer, ChildPlayerFailuresAreReportedAndCompletionsStillRun) {
    struct Case {
        std::vector<std::string> command;
        std::string line_start;
    };
    // The first command can't be started at all, while the second starts and returns status 3. The
    // second expected text stops at the opening quote of the file name, because the scratch path
    // differs from run to run.
    for (const Case& c :
         {Case{{"velkor-no-such-player"},
               "[PLAYER] error: FileNotFoundError(2, 'No such file or directory')"},
          Case{{"/bin/sh", "-c", "exit 3", "sh"},
               "[PLAYER] error: CalledProcessError(3, ['/bin/sh', '-c', 'exit 3', 'sh', '"}}) {
        // Each case has its own records, so the one line expected below can't come from the case
        // before.
        Record log2, done2;
        PlayerOptions o = options(std::make_unique<ProcessPlayer>(c.command));
        o.log = log2.sink();
        Player p(std::move(o));
        p.play({"E", 20, std::nullopt, 600, 0.6, done2.done("E")});
        ASSERT_TRUE(eventually([&] { return done2.has("E"); }));
        auto lines = log2.items();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(c.line_start, 0), 0u) << lines[0];
    }
}

TEST_F(FilePlayer, SilentWaitTakesTheMessagesDurationAndHasNoSidetone) {
    Player p(options(std::make_unique<SilentWait>()));
    EXPECT_EQ(p.sidetone_backend(), "none");
    p.sidetone_prepare(700, 0.5);
    p.sidetone_on(700, 0.5);
    EXPECT_FALSE(p.sidetone_file_playing());
    EXPECT_FALSE(std::filesystem::exists(p.scratch_dir() / "sidetone.wav"));
    p.sidetone_off();

    // The expected time comes from the same text and speed as the message. Only a lower limit is
    // checked, since a busy machine may take longer.
    const double seconds = build_wav("EE", 30).duration;
    // Read before play(), so that the measured span includes the whole wait.
    const auto start = std::chrono::steady_clock::now();
    p.play({"EE", 30, std::nullopt, 600, 0.6, done.done("EE")});
    ASSERT_TRUE(eventually([&] { return done.has("EE"); }));
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), seconds);
}

TEST_F(FilePlayer, StartIsReportedWithTheFileWrittenBeforeTheBackEndPlaysIt) {
    const auto played = tmp.path() / "played.txt";
    auto backend = std::make_unique<ProcessPlayer>(
        std::vector<std::string>{"/bin/sh", "-c", "printf '%s\\n' \"$1\" >> \"$0\"", played.string()});
    Record started;
    std::atomic<Player*> player{nullptr};
    PlayerOptions o = options(std::move(backend));
    o.on_start = [&](const PlayRequest& r) {
        // The file is complete and the child has not been started for it yet.
        const auto file =
            player.load()->scratch_dir() / ("msg" + std::to_string(started.items().size()) + ".wav");
        // `started` has one entry per earlier message, so its size gives the file number: 0 for A
        // and 1 for B. That works here because two messages do not yet reach the wrap after four
        // files.
        const bool written = read_bytes(file) == build_wav(r.text, 20).bytes;
        // A must see no line from a child and B exactly one, which shows that the report comes
        // before the message's own child and after the previous one has finished.
        started.add(r.text + (written ? " written" : " missing") + ", " +
                    std::to_string(read_lines(played).size()) + " played");
    };
    Player p(std::move(o));
    // The observer uses this pointer without a null check, so it must be set before the first
    // play().
    player = &p;
    p.play({"A", 20, std::nullopt, 600, 0.6, done.done("A")});
    p.play({"B", 20, std::nullopt, 600, 0.6, done.done("B")});
    ASSERT_TRUE(eventually([&] { return done.items().size() == 2; }));
    EXPECT_EQ(started.items(), (std::vector<std::string>{"A written, 0 played", "B written, 1 played"}));
    EXPECT_TRUE(log.items().empty());
}

TEST_F(FilePlayer, StopCutsTheSilentWaitShortWithoutACompletion) {
    Player p(options(std::make_unique<SilentWait>()));
    p.play({"PARIS PARIS PARIS", 5, std::nullopt, 600, 0.6, done.done("long")});  // about 30 s
    // The stop must find the long message as the current one, not still in the queue, or the test
    // would not reach the wait itself.
    ASSERT_TRUE(eventually([&] { return p.current_tag() == AudioTag::rx; }));
    std::this_thread::sleep_for(60ms);  // well into the wait
    p.stop();
    p.play({"E", 40, std::nullopt, 600, 0.6, done.done("E")});
    ASSERT_TRUE(eventually([&] { return done.has("E"); }));
    EXPECT_EQ(done.items(), std::vector<std::string>{"E"});
}

TEST_F(FilePlayer, WriteFailureIsReportedAndTheCompletionStillRuns) {
    Player p(options(std::make_unique<SilentWait>()));
    // Removing the folder behind the player's back makes the next message file impossible to
    // write.
    std::filesystem::remove_all(p.scratch_dir());
    p.play({"E", 40, std::nullopt, 600, 0.6, done.done("E")});
    ASSERT_TRUE(eventually([&] { return done.has("E"); }));
    EXPECT_EQ(log.items(),
              std::vector<std::string>{"[PLAYER] error: FileNotFoundError(2, 'No such file or directory')"});
}

// A back-end that loops files the way PlaySound does, recording what it is asked.
class LoopRecorder : public FileBackend {
public:
    // Returns at once, since this test is about the looped sidetone and plays no messages.
    void play(const std::filesystem::path&, double, const StopSignal&) override {}
    void halt() noexcept override { ++halts; }
    bool can_loop() const override { return true; }
    std::string sidetone_text() const override { return "slow (PlaySound)"; }
    // Keeps the file's contents and not its path, so a later rewrite of the same file can't change
    // what was recorded.
    void play_loop(const std::filesystem::path& file) override { loops.push_back(read_bytes(file)); }
    std::atomic<int> halts{0};
    // Has no lock: the test reads it straight after sidetone_on(), which must therefore have
    // called play_loop() before it returns.
    std::vector<std::vector<std::uint8_t>> loops;
};

TEST_F(FilePlayer, LoopedSidetoneFileIsWrittenOncePerPitchAndVolumeAndStartedOnce) {
    auto backend = std::make_unique<LoopRecorder>();
    LoopRecorder* rec = backend.get();
    Player p(options(std::move(backend)));
    EXPECT_EQ(p.sidetone_backend(), "slow (PlaySound)");

    p.sidetone_on(602, 0.6);
    p.sidetone_on(602, 0.6);  // already looping: nothing
    ASSERT_EQ(rec->loops.size(), 1u);
    const auto first = rec->loops[0];
    // 0.2 s at 22,050 Hz of 600 Hz, no ramps.
    ASSERT_EQ(first.size(), 44u + 2 * 4410);
    // 600 Hz for 0.2 s is 120 whole cycles, so the end of the file runs into its beginning without
    // a jump when it loops.
    Samples expected(4410);
    // The cast drops the fraction towards zero: the full amplitude is 32767 * 0.6 = 19660.2, which
    // is stored as 19660. Rounding instead would change bytes and fail the comparison.
    for (int i = 0; i < 4410; ++i)
        expected[i] =
            static_cast<std::int16_t>(32767.0 * 0.6 * std::sin(2.0 * std::numbers::pi * 600 * i / 22050));
    EXPECT_EQ(first, wav_bytes(expected));

    p.sidetone_off();
    EXPECT_EQ(rec->halts.load(), 1);
    EXPECT_FALSE(p.sidetone_file_playing());
    p.sidetone_off();  // not looping: nothing
    EXPECT_EQ(rec->halts.load(), 1);

    // Same key (600 Hz, 0.60): the old file with its old amplitude.
    p.sidetone_on(598, 0.601);
    ASSERT_EQ(rec->loops.size(), 2u);
    // 598 / 5 = 119.6 rounds to 120, so 600 Hz, and 0.601 rounds to 0.60. Made anew with 0.601,
    // the amplitude would be about 19693, so equal bytes prove that the old file was used.
    EXPECT_EQ(rec->loops[1], first);
    p.sidetone_off();
    // 0.7 is a different volume key, so a new file with other samples is needed.
    p.sidetone_on(598, 0.7);
    ASSERT_EQ(rec->loops.size(), 3u);
    EXPECT_NE(rec->loops[2], first);

    // A stop with no tag silences the loop, which stays marked as playing.
    p.stop();
    // The third halt: two came from switching the tone off above, and this one from the stop.
    EXPECT_EQ(rec->halts.load(), 3);
    EXPECT_TRUE(p.sidetone_file_playing());
    // As the tone still counts as playing, switching it on again does nothing. It takes
    // sidetone_off() to clear the mark before the next sidetone_on() starts the fourth loop.
    p.sidetone_on(598, 0.7);
    EXPECT_EQ(rec->loops.size(), 3u);
    p.sidetone_off();
    p.sidetone_on(598, 0.7);
    EXPECT_EQ(rec->loops.size(), 4u);
}

}  // namespace
}  // namespace velkor
