// The formatter's warning prompt on a real (pseudo-)terminal: one key, no echo, no Enter, and the
// terminal's settings as they were afterwards, whichever way the run ends. Under wine the
// terminal is the Windows programs' console.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <regex>

#include "image_compare.h"
#include "image_format/image_format.h"
#include "program_runner.h"

using namespace odi;

namespace {

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// dsk_init started on a fresh pseudo-terminal, as from an interactive shell.
class terminal_run {
  public:
    terminal_run(const std::string& image, const std::string& system) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(grantpt(master_), 0);
        EXPECT_EQ(unlockpt(master_), 0);
        std::string slave_name = ptsname(master_);
        // Wide enough that no message wraps (wine's console wraps at the terminal's width).
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 250;
        ioctl(master_, TIOCSWINSZ, &size);
        // Kept open here to read the terminal's settings while and after the program runs.
        slave_ = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave_, 0);
        tcgetattr(slave_, &before_);

        child_ = fork();
        if (child_ == 0) {
            setsid();
            int terminal = open(slave_name.c_str(), O_RDWR);
            ioctl(terminal, TIOCSCTTY, 0);
            dup2(terminal, STDIN_FILENO);
            dup2(terminal, STDOUT_FILENO);
            dup2(terminal, STDERR_FILENO);
            execl(DSK_INIT_PATH, DSK_INIT_PATH, image.c_str(), system.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    ~terminal_run() {
        if (child_ > 0 && !waited_) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        close(slave_);
        close(master_);
    }

    // Collects the terminal's output until `text` has appeared or ten seconds have passed.
    bool wait_for(const std::string& text) {
        return wait_until(
            [&](const std::string& output) { return output.find(text) != std::string::npos; });
    }

    // Collects the terminal's output until `done` holds for it, or until `quiet_ms` pass
    // without any.
    bool wait_until(const std::function<bool(const std::string&)>& done, int quiet_ms = 10000) {
        char buffer[512];
        while (!done(output_)) {
            pollfd ready = {master_, POLLIN, 0};
            if (poll(&ready, 1, quiet_ms) <= 0) {
                return false;
            }
            ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0) {
                return false;
            }
            output_.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }

    void press(const char* key) { ASSERT_EQ(write(master_, key, 1), 1); }

    termios settings() const {
        termios now{};
        tcgetattr(slave_, &now);
        return now;
    }

    int wait_status() {
        int status = 0;
        waitpid(child_, &status, 0);
        waited_ = true;
        return status;
    }

    const termios& before() const { return before_; }
    const std::string& output() const { return output_; }

  private:
    int master_ = -1;
    int slave_ = -1;
    pid_t child_ = -1;
    bool waited_ = false;
    termios before_{};
    std::string output_;
};

const std::string PROMPT = " no system file, continue (Y/N) ?\r\n";

struct prompt_setup {
    temp_dir dir;
    std::string image = dir / "disk.odi";
    std::string system = dir / "system.bin";
    bytes old_image = system_file_bytes(3000, 0x55);
    bytes system_bytes = system_file_bytes(SYSTEM_AREA_SIZE, 0x00);
    prompt_setup() {
        write_file(system, system_bytes);
        write_file(image, old_image);
    }
};

TEST(DskInitPrompt, OneKeyWithoutEnterContinuesUnechoed) {
    if (testing_windows_programs()) {
        GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    }
    prompt_setup setup;
    terminal_run run(setup.image, setup.system);
    ASSERT_TRUE(run.wait_for(PROMPT)) << run.output();

    termios waiting = run.settings();
    EXPECT_FALSE(waiting.c_lflag & ECHO);
    EXPECT_FALSE(waiting.c_lflag & ICANON);
    run.press("y");
    ASSERT_TRUE(run.wait_for("Done.\r\n")) << run.output();
    int status = run.wait_status();

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Nothing echoed: the prompt is followed straight by the next message.
    EXPECT_NE(run.output().find(PROMPT + "formatting...\r\nWritting system\r\nDone.\r\n"),
              std::string::npos)
        << run.output();
    EXPECT_TRUE(same_settings(run.settings(), run.before()));
    EXPECT_TRUE(same_image(read_file(setup.image), formatted_image(setup.system_bytes)));
}

// Any other key ends the run with status 13; Ctrl-C ends it by its signal, as a shell expects.
TEST(DskInitPrompt, KeysThatEndTheRunRestoreTheSettings) {
    if (testing_windows_programs()) {
        GTEST_SKIP() << "a pseudo-terminal is no Windows console";
    }
    struct ending {
        const char* key;
        bool by_signal;
        int code;  // exit status, or the signal
    };
    for (const ending& e :
         {ending{"n", false, 13}, ending{"\x1b", false, 13}, ending{"\x03", true, SIGINT}}) {
        SCOPED_TRACE(static_cast<int>(e.key[0]));
        prompt_setup setup;
        terminal_run run(setup.image, setup.system);
        ASSERT_TRUE(run.wait_for(PROMPT)) << run.output();
        run.press(e.key);
        int status = run.wait_status();

        if (e.by_signal) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == e.code) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == e.code) << status;
        }
        EXPECT_TRUE(same_settings(run.settings(), run.before()));
        EXPECT_TRUE(same_image(read_file(setup.image), setup.old_image));
    }
}

// Wine draws its console on the terminal with escape sequences, a space as a cursor move; what
// it shows, without them, spaces and carriage returns.
std::string console_text(const std::string& drawn) {
    std::string text = std::regex_replace(drawn, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
    std::erase(text, ' ');
    std::erase(text, '\r');
    return text;
}

// The Windows programs' own path: _getch on the console takes one key, unechoed, without Enter;
// any key but Y ends the run with the image as it was.
TEST(DskInitPrompt, WindowsConsoleTakesOneKey) {
    if (!testing_windows_programs()) {
        GTEST_SKIP() << "the Windows console's path; the Linux programs' is tested above";
    }
    struct answer {
        const char* key;
        bool continues;
    };
    const std::string prompt = "continue(Y/N)?\n";
    // Ctrl-C and Esc are left out: wine turns the terminal's ^C into a signal of its own, and
    // waits after an Esc for the rest of an escape sequence, where the Windows console hands
    // either to _getch as a key.
    for (const answer& a :
         {answer{"y", true}, answer{"Y", true}, answer{"n", false}, answer{"\r", false}}) {
        SCOPED_TRACE(static_cast<int>(a.key[0]));
        prompt_setup setup;
        terminal_run run(setup.image, setup.system);
        // The console shows the prompt's line end once the program has flushed it.
        ASSERT_TRUE(run.wait_until([&](const std::string& output) {
            return console_text(output).find(prompt) != std::string::npos;
        })) << run.output();
        // Wine's console takes the terminal out of its echoing mode only once the program
        // reads; a Windows console never echoes a key that no read asked for.
        usleep(500000);
        run.press(a.key);
        int status = run.wait_status();
        run.wait_until([](const std::string&) { return false; }, 300);
        std::string shown = console_text(run.output());

        if (a.continues) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            // Nothing echoed: the prompt is followed straight by the next message.
            EXPECT_NE(shown.find(prompt + "formatting...\nWrittingsystem\nDone.\n"),
                      std::string::npos)
                << shown;
            EXPECT_TRUE(read_file(setup.image) == formatted_image(setup.system_bytes));
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 13) << status;
            EXPECT_TRUE(shown.ends_with(prompt)) << shown;
            EXPECT_TRUE(read_file(setup.image) == setup.old_image);
        }
    }
}

}  // namespace
