// Where libsndfile's bytes go when they cannot go straight into a file it may seek in: a pipe,
// the null device, and any Ogg output (whose pages get a fixed serial number). libsndfile
// writes through the sink's virtual I/O; the sink decides what reaches the descriptor.
//
// A header-then-stream sink (WAV, RF64, CAF to a pipe) keeps everything in memory until
// start_stream(), which marks the header's sizes as unknown (0xFFFFFFFF in WAV and in RF64's
// 32-bit fields, 2^63 − 1 in its ds64, which libsndfile reads, −1 in CAF's data chunk: the forms
// ffmpeg and sox write to pipes), turns the chunks that
// only a finished file could fill in (fact, PEAK) into JUNK, and sends it. From then on the
// bytes appended at the end go out as they come, and what libsndfile writes over earlier
// bytes (the header it rewrites when closing) is dropped, as is everything after finish().
//
// An Ogg sink passes whole pages on, each with the serial number set to a fixed value and its
// checksum made anew, so that two runs give the same bytes; libsndfile draws the number from
// the clock. A discard sink writes nothing and keeps only the position and the length.
//
// A failed write is kept as its errno (error()) and reported to libsndfile as a short write;
// nothing is thrown through libsndfile.
//
// Threading: one object per thread.
#ifndef TESSIVANE_CLI_AUDIO_OUTPUT_SINK_H
#define TESSIVANE_CLI_AUDIO_OUTPUT_SINK_H

#include <sndfile.h>

#include <cstdint>
#include <vector>

namespace tessivane {

class OutputSink {
public:
    enum class Kind { discard, riff_stream, rf64_stream, caf_stream, ogg_pages };

    // `descriptor` is not owned; it is ignored by a discard sink.
    OutputSink(Kind kind, int descriptor);
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;

    // For sf_open_virtual: the callbacks and the pointer they take.
    SF_VIRTUAL_IO* io() { return &io_; }
    void* user() { return this; }

    // For a header-then-stream sink: sends the header held so far, its sizes marked unknown.
    // False (with error() set) when it cannot be sent or is not a header of its kind.
    bool start_stream();
    bool streaming() const { return streaming_; }
    // Drops whatever is written from now on (libsndfile's closing rewrites), and sends an Ogg
    // sink's last page. False (with error() set) when that fails.
    bool finish();

    // The errno of the first failed write, 0 while none failed.
    int error() const { return error_; }
    std::uint64_t bytes_sent() const { return sent_; }

private:
    static sf_count_t length_of(void* user);
    static sf_count_t seek_to(sf_count_t offset, int whence, void* user);
    static sf_count_t read_from(void* pointer, sf_count_t count, void* user);
    static sf_count_t write_to(const void* pointer, sf_count_t count, void* user);
    static sf_count_t tell_of(void* user);

    sf_count_t write(const char* bytes, sf_count_t count);
    bool send(const char* bytes, std::size_t count);
    bool send_ogg_pages();

    Kind kind_;
    int descriptor_;
    SF_VIRTUAL_IO io_{};
    std::vector<char> held_;  // the header before start_stream(), an Ogg sink's partial page
    sf_count_t position_ = 0;
    sf_count_t length_ = 0;
    std::uint64_t sent_ = 0;
    bool streaming_ = false;
    bool finished_ = false;
    int error_ = 0;
};

// In a RIFF or RF64 file on `descriptor` (one that can be read and written at any offset):
// clears the time stamp of its PEAK chunk, so that the file does not depend on when it was
// made. Does nothing for a file without one. False (errno set) when the file cannot be read
// or written.
bool clear_peak_time_stamp(int descriptor);

}  // namespace tessivane

#endif
