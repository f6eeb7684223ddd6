// trackerd: stands in for a tracker daemon. It creates the tracker and
// controller segments at the given keys with the layout of
// tracking/daemon_layout.h, publishes sensors and controller at its own rate,
// and takes the reset command word (it restarts its motion). It removes both
// segments when it ends, also on SIGTERM and SIGINT.
//
// usage: trackerd [-k tracker_key] [-c controller_key] [-n sensors]
//                 [-b buttons] [-v valuators] [-r rate_hz] [-f recording] [-1] [-w]
//
// A recording is text, one frame per line: for each sensor x y z azim elev
// roll (feet, degrees), then the buttons (integers), then the valuators.
// Blank lines and lines starting with '#' are skipped; the recording loops
// unless -1 is given, in which case the last frame stays published. With -w
// the first frame stays published until the daemon gets SIGUSR1.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tracking/daemon_layout.h"

namespace {

std::atomic<bool> stop{false};
void on_signal(int) { stop.store(true); }
// With -w the recording holds its first frame until SIGUSR1: a test starts
// the runtime first and then lets the recording play, however slowly the
// runtime came up.
std::atomic<bool> playing{true};
void on_go(int) { playing.store(true); }

struct Frame {
    std::vector<ZOZO_SENSOR_ST> sensors;
    std::vector<int32_t> buttons;
    std::vector<float> valuators;
};

constexpr int kSegmentMode = 0644; // owner writes, everyone reads

// Whether a process still runs (one of another user counts too).
bool alive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// One created segment; removed when the program ends.
class OwnedSegment {
  public:
    OwnedSegment(int key, size_t bytes)
    {
        id_ = shmget(key, bytes, IPC_CREAT | IPC_EXCL | kSegmentMode);
        if (id_ < 0 && errno == EEXIST && take_over(key))
            id_ = shmget(key, bytes, IPC_CREAT | IPC_EXCL | kSegmentMode);
        if (id_ < 0) {
            if (errno != EEXIST)
                fprintf(stderr, "trackerd: cannot create segment with key %d: %s\n", key,
                        strerror(errno));
            return;
        }
        void *p = shmat(id_, nullptr, 0);
        base = p == reinterpret_cast<void *>(-1) ? nullptr : static_cast<char *>(p);
        if (base)
            memset(base, 0, bytes);
    }
    ~OwnedSegment()
    {
        if (base)
            shmdt(base);
        if (id_ >= 0)
            shmctl(id_, IPC_RMID, nullptr);
    }
    OwnedSegment(const OwnedSegment &) = delete;
    OwnedSegment &operator=(const OwnedSegment &) = delete;
    char *base = nullptr;

  private:
    // A segment left behind by an earlier daemon that died is removed so its
    // key can be used again. One whose creator still runs, or that this user
    // may not even look at, belongs to someone else and stays.
    static bool take_over(int key)
    {
        int old = shmget(key, 0, 0);
        struct shmid_ds info {};
        if (old < 0 || shmctl(old, IPC_STAT, &info) != 0) {
            fprintf(stderr, "trackerd: key %d is taken by a segment this user cannot inspect\n",
                    key);
            return false;
        }
        if (alive(info.shm_cpid)) {
            fprintf(stderr,
                    "trackerd: key %d is in use by process %d (another tracker daemon?); "
                    "not taking it over\n",
                    key, static_cast<int>(info.shm_cpid));
            return false;
        }
        fprintf(stderr,
                "trackerd: key %d was left behind by process %d, which has ended; "
                "taking it over\n",
                key, static_cast<int>(info.shm_cpid));
        return shmctl(old, IPC_RMID, nullptr) == 0;
    }

    int id_ = -1;
};

bool load_recording(const char *path, int sensors, int buttons, int valuators,
                    std::vector<Frame> *frames)
{
    std::ifstream in(path);
    if (!in) {
        fprintf(stderr, "trackerd: cannot read %s\n", path);
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        Frame f;
        for (int i = 0; i < sensors; i++) {
            ZOZO_SENSOR_ST s{};
            words >> s.x >> s.y >> s.z >> s.azim >> s.elev >> s.roll;
            s.frame = ZOZO_TRACKER_FRAME;
            f.sensors.push_back(s);
        }
        for (int i = 0; i < buttons; i++) {
            int32_t b = 0;
            words >> b;
            f.buttons.push_back(b);
        }
        for (int i = 0; i < valuators; i++) {
            float v = 0;
            words >> v;
            f.valuators.push_back(v);
        }
        if (words.fail()) {
            fprintf(stderr, "trackerd: %s:%d: short frame, skipped\n", path, number);
            continue;
        }
        frames->push_back(f);
    }
    return !frames->empty();
}

// Head standing and looking round slowly, wands circling in front of it.
Frame synthetic(int sensors, int buttons, int valuators, double t)
{
    Frame f;
    for (int i = 0; i < sensors; i++) {
        ZOZO_SENSOR_ST s{};
        if (i == 0) {
            s.y = 5.5f;
            s.azim = static_cast<float>(30.0 * std::sin(0.5 * t));
        } else {
            double a = t + i;
            s.x = static_cast<float>(std::cos(a));
            s.y = 4.0f;
            s.z = static_cast<float>(-2.0 + 0.5 * std::sin(a));
            s.azim = static_cast<float>(std::fmod(a * 57.29578, 360.0) - 180.0);
        }
        s.frame = ZOZO_TRACKER_FRAME;
        f.sensors.push_back(s);
    }
    for (int i = 0; i < buttons; i++)
        f.buttons.push_back((static_cast<int>(t) + i) % 2);
    for (int i = 0; i < valuators; i++)
        f.valuators.push_back(static_cast<float>(std::sin(t + i)));
    return f;
}

void publish(char *tracker, char *controller, const Frame &f)
{
    auto *th = reinterpret_cast<ZOZODaemonTrackerHeader *>(tracker);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    for (size_t i = 0; i < f.sensors.size(); i++) {
        ZOZO_SENSOR_ST s = f.sensors[i];
        s.timestamp.sec = static_cast<uint32_t>(tv.tv_sec);
        s.timestamp.usec = static_cast<uint32_t>(tv.tv_usec);
        memcpy(tracker + th->sensorOffset + i * th->sensorStride, &s, sizeof(s));
    }
    auto *ch = reinterpret_cast<ZOZODaemonControllerHeader *>(controller);
    memcpy(controller + ch->buttonOffset, f.buttons.data(), f.buttons.size() * sizeof(int32_t));
    memcpy(controller + ch->valuatorOffset, f.valuators.data(), f.valuators.size() * sizeof(float));
}

int clamp_count(int n) { return n < 0 ? 0 : (n > ZOZO_MAX_SENSORS ? ZOZO_MAX_SENSORS : n); }

} // namespace

int main(int argc, char **argv)
{
    int tracker_key = ZOZO_DAEMON_TRACKER_KEY, controller_key = ZOZO_DAEMON_CONTROLLER_KEY;
    int sensors = 2, buttons = 3, valuators = 2;
    double rate_hz = 60.0;
    const char *recording = nullptr;
    bool loop = true;
    int opt;
    while ((opt = getopt(argc, argv, "k:c:n:b:v:r:f:1w")) != -1) {
        switch (opt) {
        case 'k': tracker_key = atoi(optarg); break;
        case 'c': controller_key = atoi(optarg); break;
        case 'n': sensors = clamp_count(atoi(optarg)); break;
        case 'b': buttons = clamp_count(atoi(optarg)); break;
        case 'v': valuators = clamp_count(atoi(optarg)); break;
        case 'r': rate_hz = atof(optarg); break;
        case 'f': recording = optarg; break;
        case '1': loop = false; break;
        case 'w': playing.store(false); break;
        default:
            fprintf(stderr,
                    "usage: %s [-k key] [-c key] [-n sensors] [-b buttons] [-v valuators] "
                    "[-r rate_hz] [-f recording] [-1] [-w]\n",
                    argv[0]);
            return 2;
        }
    }
    if (!(rate_hz > 0.0))
        rate_hz = 60.0;

    std::vector<Frame> frames;
    if (recording && !load_recording(recording, sensors, buttons, valuators, &frames))
        return 1;

    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    struct sigaction go {};
    go.sa_handler = on_go;
    sigaction(SIGUSR1, &go, nullptr);

    const int32_t sensor_offset = 32; // header rounded up to 8 bytes
    const size_t tracker_bytes = sensor_offset + ZOZO_MAX_SENSORS * ZOZO_DAEMON_SENSOR_BYTES;
    const int32_t button_offset = sizeof(ZOZODaemonControllerHeader);
    const int32_t valuator_offset = button_offset + ZOZO_MAX_BUTTONS * sizeof(int32_t);
    const size_t controller_bytes = valuator_offset + ZOZO_MAX_VALUATORS * sizeof(float);
    {
        OwnedSegment tracker(tracker_key, tracker_bytes);
        OwnedSegment controller(controller_key, controller_bytes);
        if (!tracker.base || !controller.base)
            return 1;
        auto *th = reinterpret_cast<ZOZODaemonTrackerHeader *>(tracker.base);
        th->sensorOffset = sensor_offset;
        th->sensorStride = ZOZO_DAEMON_SENSOR_BYTES;
        th->numSensors = sensors;
        auto *ch = reinterpret_cast<ZOZODaemonControllerHeader *>(controller.base);
        ch->buttonOffset = button_offset;
        ch->valuatorOffset = valuator_offset;
        ch->numButtons = buttons;
        ch->numValuators = valuators;
        __atomic_store_n(&th->version, 1, __ATOMIC_RELEASE); // the layout is complete
        fprintf(stderr, "trackerd: publishing %d sensors at key %d, controller at key %d\n",
                sensors, tracker_key, controller_key);

        const auto period = std::chrono::duration<double>(1.0 / rate_hz);
        auto start = std::chrono::steady_clock::now();
        size_t next_frame = 0;
        while (!stop.load()) {
            if (__atomic_load_n(&th->command, __ATOMIC_ACQUIRE) == ZOZO_DAEMON_COMMAND_RESET) {
                fprintf(stderr, "trackerd: reset\n");
                start = std::chrono::steady_clock::now();
                next_frame = 0;
                __atomic_store_n(&th->command, ZOZO_DAEMON_COMMAND_NONE, __ATOMIC_RELEASE);
            }
            if (!frames.empty()) {
                publish(tracker.base, controller.base, frames[next_frame]);
                if (!playing.load())
                    ; // hold the first frame
                else if (next_frame + 1 < frames.size())
                    next_frame++;
                else if (loop)
                    next_frame = 0;
            } else {
                double t =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                publish(tracker.base, controller.base, synthetic(sensors, buttons, valuators, t));
            }
            std::this_thread::sleep_for(period);
        }
        fprintf(stderr, "trackerd: exiting\n");
    }
    return 0;
}
