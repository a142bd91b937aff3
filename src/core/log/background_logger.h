// A log file written on a background thread. Each entry becomes one line: the local time stamp
// of the call, a blank and the message with control characters escaped, so an entry never
// splits or mixes with another. Loggers of one file in one process share the file and keep their
// lines whole.
//
// A call only appends the entry to the logger's queue; it does not wake the writer thread,
// except for the first entry of an empty queue or the one that fills half of it. The writer then
// lets entries gather for at most kLinger, or until the queue is half full, before it writes and
// flushes them all at once, so a line reaches its file within about that time, in the order of
// the calls. A full queue makes the caller wait rather than drop an entry. Logging never fails
// its caller, so an entry is lost only where it could not be written anyway: when memory runs out
// while it is queued, or when the file refuses the batch that holds it. close() (and the exit
// hook) writes out what is queued. In a process forked from the one that opened it, a logger
// writes, flushes and joins nothing: the file and the writer thread are the parent's, and the
// child's copy is never released (sync::DeleteInOwnProcess).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/failure/result.h"
#include "core/log/log_sink.h"
#include "core/sync/locks.h"

namespace spdlog::sinks {
class sink;
}  // namespace spdlog::sinks

namespace korvex::log {

// How long the writer lets entries gather after the first one of a batch.
inline constexpr std::chrono::milliseconds kLinger{50};

class BackgroundLogger final : public LogSink {
  public:
    // Opens (appends to) `directory`/`file_name`, creating the directory when missing;
    // kFileOpen, naming the file, the directory and why, when it cannot; kNoMemory when memory
    // runs out.
    static Result<std::shared_ptr<BackgroundLogger>> open(const std::filesystem::path& directory,
                                                          const std::string& file_name);
    ~BackgroundLogger() override;
    BackgroundLogger(const BackgroundLogger&) = delete;
    BackgroundLogger& operator=(const BackgroundLogger&) = delete;

    // Queues one entry, waiting while the queue is full.
    void log(std::string_view message) noexcept override;
    // Queues one entry unless the queue is full; false then, and nothing was queued (the caller
    // may release what it holds and call log()). True once closed: nothing is written then.
    // False is "not now", never a failure: nothing failed, and log() will take the entry.
    bool try_log(std::string_view message) noexcept override;
    // The line's values are queued as they are; the writer thread gives them their text form.
    void log_line(const text::LogLine& line) noexcept override;
    bool try_log_line(const text::LogLine& line) noexcept override;
    // Waits until the background thread has written and flushed every accepted entry; a call
    // made while another thread closes waits for that too.
    void close() noexcept override;
    const sync::ProcessClaim& process() const noexcept override { return process_; }

  private:
    // Entries of one batch: their texts back to back, and each one's time and length.
    struct Batch {
        struct Entry {
            std::chrono::system_clock::time_point time;
            std::size_t size;
            bool line;  // the text is a LogLine's encoded form, else the message itself
        };
        std::string text;
        std::vector<Entry> entries;
        bool full() const;
        bool half_full() const;
        void clear() {
            text.clear();
            entries.clear();
        }
    };

    BackgroundLogger() = default;
    // Appends `text` (a message, or a LogLine's encoded form when `line`) under the lock; false
    // when the queue is full and `wait` is false. An entry that memory cannot be found for is
    // dropped (true): the caller goes on.
    bool push(std::string_view text, bool line, bool wait) noexcept EXCLUDES(mutex_);
    void run() noexcept EXCLUDES(mutex_);
    void write_out(const Batch& batch) noexcept EXCLUDES(mutex_);

    sync::Mutex mutex_;    // the queue's: held to append an entry, or to take the queue whole
    sync::CondVar wake_;   // the writer: a first entry, a full queue, or close
    sync::CondVar space_;  // callers waiting for room
    Batch queued_ GUARDED_BY(mutex_);
    bool closed_ GUARDED_BY(mutex_) = false;    // no entry is accepted any more
    bool stopping_ GUARDED_BY(mutex_) = false;  // the writer writes out what is queued and ends
    sync::Mutex closing_;  // held by the closer that joins the writer; later closers wait on it
    // Set by open() before the writer starts; read by the writer, released by the closer that
    // joined it.
    std::shared_ptr<spdlog::sinks::sink> file_;
    std::thread writer_ GUARDED_BY(closing_);
    sync::ProcessClaim process_;  // claimed as it opens
};

// Closes every logger still open, writing out what they hold (the exit hook).
void close_all_loggers() noexcept;

}  // namespace korvex::log
