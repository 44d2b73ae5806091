// Captures what the process writes to standard output (fd 1) while it lives: the
// client logs with printf and puts, so tests read its log lines from here.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = dup(1);
        if (file_ != nullptr && saved_ >= 0) {
            dup2(fileno(file_), 1);
        }
    }
    ~StdoutCapture() {
        stop();
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Ends the capture (once) and returns the lines written, without line ends.
    std::vector<std::string> lines() {
        stop();
        std::vector<std::string> result;
        if (file_ == nullptr) {
            return result;
        }
        std::rewind(file_);
        std::string text;
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) {
            text.append(chunk, n);
        }
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }

private:
    void stop() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, 1);
            close(saved_);
            saved_ = -1;
        }
    }

    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

// The lines that fn writes to standard output.
template <typename Fn>
std::vector<std::string> capturedLines(Fn&& fn) {
    StdoutCapture capture;
    fn();
    return capture.lines();
}
