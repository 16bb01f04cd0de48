#include "keystroke.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "../image_format/messages.h"

namespace {

// The settings to put back; read by the signal handler, so kept at file scope.
struct termios saved_settings;
volatile sig_atomic_t settings_changed = 0;

constexpr int RESTORING_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void restore_settings() {
    if (settings_changed) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
        settings_changed = 0;
    }
}

// Ctrl-C keeps its usual meaning at the prompt: the run dies of the signal, as the calling shell
// or makefile expects, but only after the terminal is as it was.
void restore_and_die(int signal_number) {
    restore_settings();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Puts the terminal into single-key mode for its lifetime; restores it on every way out.
class single_key_mode {
  public:
    single_key_mode() {
        if (tcgetattr(STDIN_FILENO, &saved_settings) != 0) {
            return;
        }
        for (int signal_number : RESTORING_SIGNALS) {
            std::signal(signal_number, restore_and_die);
        }
        struct termios raw = saved_settings;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        settings_changed = 1;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
            settings_changed = 0;
        }
    }
    ~single_key_mode() {
        restore_settings();
        for (int signal_number : RESTORING_SIGNALS) {
            std::signal(signal_number, SIG_DFL);
        }
    }
    single_key_mode(const single_key_mode&) = delete;
    single_key_mode& operator=(const single_key_mode&) = delete;
};

int read_one_byte() {
    unsigned char key = 0;
    for (;;) {
        ssize_t got = read(STDIN_FILENO, &key, 1);
        if (got == 1) {
            return key;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return -1;
    }
}

}  // namespace

int prompt_for_key(const char* format, const char* value) {
    if (!isatty(STDIN_FILENO)) {
        print_message(format, value);
        flush_messages();
        return read_one_byte();
    }
    // Single-key mode starts before the prompt shows, so a key pressed at once is not echoed.
    single_key_mode mode;
    print_message(format, value);
    flush_messages();
    return read_one_byte();
}
