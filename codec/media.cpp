#include "media.h"
#include "library_handles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/avstring.h>
#include <libswresample/swresample.h>
}

namespace {

// -1: the libraries say nothing.
std::atomic<int> library_error_fd{-1};
// A thread's own destination, where it has one (-2: none): serve encodes in
// one thread while it decodes in another.
thread_local int thread_library_error_fd = -2;

void write_whole(int fd, const char* text, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, text, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // an error line that cannot be written is lost, nothing more
    text += written;
    size -= static_cast<size_t>(written);
  }
}

void say(int fd, const std::string& path, const std::string& message) {
  std::string line = path + ": " + message + "\n";
  write_whole(fd, line.data(), line.size());
}

void log_library_error(void* context, int level, const char* format, va_list arguments) {
  int fd = thread_library_error_fd != -2 ? thread_library_error_fd : library_error_fd.load();
  if (fd < 0 || level > AV_LOG_ERROR) return;
  char line[1024];
  int print_prefix = 1;
  av_log_format_line2(context, level, format, arguments, line, sizeof line, &print_prefix);
  write_whole(fd, line, strlen(line));
}

struct InputCloser {
  void operator()(AVFormatContext* input) const { avformat_close_input(&input); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct CodecFreer {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;

struct ResamplerFreer {
  void operator()(SwrContext* resampler) const { swr_free(&resampler); }
};

// Opens a file as ffmpeg's programs do: "file:" so that a name with a colon
// is never read as a protocol, and the streams' parameters found. ffprobe
// gives up where they cannot all be found; ffmpeg goes on with the streams
// it has (`partly_found`).
enum class Search { whole, partly_found };
int open_input(const std::string& path, Input& input, Search search) {
  AVFormatContext* opened = nullptr;
  int error = avformat_open_input(&opened, ("file:" + path).c_str(), nullptr, nullptr);
  if (error < 0) return error;
  input.reset(opened);
  error = avformat_find_stream_info(opened, nullptr);
  return search == Search::partly_found && opened->nb_streams > 0 ? 0 : error;
}

int first_audio_stream(const AVFormatContext& input) {
  for (unsigned i = 0; i < input.nb_streams; ++i)
    if (input.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return static_cast<int>(i);
  return -1;
}

bool has_tag_but_encoder(const AVDictionary* tags) {
  const AVDictionaryEntry* tag = nullptr;
  while ((tag = av_dict_get(tags, "", tag, AV_DICT_IGNORE_SUFFIX)))
    if (av_strcasecmp(tag->key, "encoder") != 0) return true;
  return false;
}

std::string positive_or_empty(int64_t value) { return value > 0 ? std::to_string(value) : ""; }

}  // namespace

void route_library_errors(int error_fd) {
  library_error_fd.store(error_fd);
  av_log_set_callback(log_library_error);
}

void route_thread_library_errors(int error_fd) { thread_library_error_fd = error_fd; }

std::string probe_line(const std::string& path) {
  Input input;
  int audio = open_input(path, input, Search::whole) < 0 ? -1 : first_audio_stream(*input);
  if (audio < 0) return "0\t\t\t\t\t\t\t\t\t\n";

  const AVStream& stream = *input->streams[audio];
  const AVCodecParameters& audio_parameters = *stream.codecpar;
  const AVCodecDescriptor* codec = avcodec_descriptor_get(audio_parameters.codec_id);
  std::string bitrate = positive_or_empty(audio_parameters.bit_rate);
  if (bitrate.empty()) bitrate = positive_or_empty(input->bit_rate);
  std::string duration;
  if (input->duration != AV_NOPTS_VALUE) {
    // As ffprobe prints a time: microseconds times their length in seconds, "%f".
    char seconds[64];
    snprintf(seconds, sizeof seconds, "%f", input->duration * av_q2d(AV_TIME_BASE_Q));
    duration = seconds;
  }
  bool tags = has_tag_but_encoder(input->metadata) || has_tag_but_encoder(stream.metadata);
  bool file_tags = av_dict_count(input->metadata) > 0;
  const char* format_name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(audio_parameters.format));
  const std::string sample_format = format_name ? format_name : "";
  std::string picture;
  for (unsigned i = 0; i < input->nb_streams && picture.empty(); ++i) {
    const AVStream& other = *input->streams[i];
    if (other.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (other.disposition & AV_DISPOSITION_ATTACHED_PIC))
      picture = std::to_string(i);
  }

  return std::to_string(audio_parameters.ch_layout.nb_channels) + "\t" + std::to_string(audio_parameters.sample_rate) +
         "\t" + (codec ? codec->name : "unknown") + "\t" + positive_or_empty(audio_parameters.bits_per_raw_sample) +
         "\t" + bitrate + "\t" + duration + "\t" + (tags ? "1" : "") + "\t" + (file_tags ? "1" : "") + "\t" + picture +
         "\t" + sample_format + "\n";
}

namespace {

// The WAV muxer writing through `ByteSink`, an output it cannot seek in, as
// into ffmpeg's pipe:1.
class WavWriter {
 public:
  WavWriter(ByteSink& sink) : sink_(sink) {}
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  ~WavWriter() {
    if (output_) {
      if (output_->pb) {
        av_freep(&output_->pb->buffer);  // the context's buffer is its owner's
        avio_context_free(&output_->pb);
      }
      avformat_free_context(output_);
    }
  }

  bool sink_closed() const { return sink_closed_; }
  bool started() const { return output_ != nullptr; }

  // The stream's parameters are those of the encoder ffmpeg's command line
  // sets up from its first decoded frame; the global tags are the input's,
  // less those it drops on copying.
  int start(const AVDictionary* input_tags, int sample_rate, const AVChannelLayout& layout,
            int bits_per_raw_sample) {
    int error = avformat_alloc_output_context2(&output_, nullptr, "wav", nullptr);
    if (error < 0) return error;
    unsigned char* buffer = static_cast<unsigned char*>(av_malloc(buffer_size));
    if (!buffer) return AVERROR(ENOMEM);
    output_->pb = avio_alloc_context(buffer, buffer_size, 1, this, nullptr, write_packet, nullptr);
    if (!output_->pb) {
      av_free(buffer);
      return AVERROR(ENOMEM);
    }
    output_->flush_packets = 0;  // whole buffers, not a write per packet

    av_dict_copy(&output_->metadata, input_tags, AV_DICT_DONT_OVERWRITE);
    for (const char* dropped : {"creation_time", "company_name", "product_name", "product_version"})
      av_dict_set(&output_->metadata, dropped, nullptr, 0);

    const AVCodec* pcm = avcodec_find_encoder(AV_CODEC_ID_PCM_F32LE);
    Codec encoder(avcodec_alloc_context3(pcm));
    if (!encoder) return AVERROR(ENOMEM);
    encoder->sample_fmt = AV_SAMPLE_FMT_FLT;
    encoder->sample_rate = sample_rate;
    encoder->time_base = AVRational{1, sample_rate};
    encoder->bits_per_raw_sample = bits_per_raw_sample;
    if ((error = av_channel_layout_copy(&encoder->ch_layout, &layout)) < 0) return error;
    if ((error = avcodec_open2(encoder.get(), pcm, nullptr)) < 0) return error;

    AVStream* stream = avformat_new_stream(output_, nullptr);
    if (!stream) return AVERROR(ENOMEM);
    if ((error = avcodec_parameters_from_context(stream->codecpar, encoder.get())) < 0) return error;
    stream->time_base = encoder->time_base;
    block_align_ = encoder->ch_layout.nb_channels * 4;
    return avformat_write_header(output_, nullptr);
  }

  // Interleaved float samples, `frames` of them per channel.
  int write(const uint8_t* samples, int frames) {
    AVPacket packet{};
    packet.data = const_cast<uint8_t*>(samples);
    packet.size = frames * block_align_;
    packet.stream_index = 0;
    packet.pts = packet.dts = written_frames_;
    packet.duration = frames;
    written_frames_ += frames;
    AVStream* stream = output_->streams[0];
    av_packet_rescale_ts(&packet, AVRational{1, stream->codecpar->sample_rate}, stream->time_base);
    return av_write_frame(output_, &packet);
  }

  int finish() {
    int error = av_write_trailer(output_);
    avio_flush(output_->pb);
    return error < 0 ? error : output_->pb->error;
  }

 private:
  // No more than a pipe holds: decoding goes on while the reader takes the
  // last write, where a larger write would wait for the reader.
  static constexpr int buffer_size = 64 * 1024;

  // libavformat 61 (ffmpeg 7) hands the bytes to write as const, earlier ones not.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  using WrittenBytes = const uint8_t*;
#else
  using WrittenBytes = uint8_t*;
#endif
  static int write_packet(void* opaque, WrittenBytes bytes, int size) {
    WavWriter& writer = *static_cast<WavWriter*>(opaque);
    if (writer.sink_closed_ || !writer.sink_.write(bytes, static_cast<size_t>(size))) {
      writer.sink_closed_ = true;
      return AVERROR(EPIPE);
    }
    return size;
  }

  ByteSink& sink_;
  AVFormatContext* output_ = nullptr;
  int block_align_ = 0;
  int64_t written_frames_ = 0;
  bool sink_closed_ = false;
};

// The decoded frames converted to interleaved float at the rate and channels
// of the first frame, with the same resampler ffmpeg's filter graph inserts.
class FloatConverter {
 public:
  int convert(const AVFrame& frame, const AVChannelLayout& out_layout, int out_rate) {
    if (!resampler_ || frame.format != in_format_ || frame.sample_rate != in_rate_ ||
        av_channel_layout_compare(&frame.ch_layout, &in_layout_) != 0) {
      SwrContext* made = nullptr;
      AVChannelLayout in_layout = with_guessed_order(frame.ch_layout);
      // swr_alloc_set_opts2 takes the layouts as not const in this release.
      int error = swr_alloc_set_opts2(&made, const_cast<AVChannelLayout*>(&out_layout), AV_SAMPLE_FMT_FLT, out_rate, &in_layout,
                                      static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
      av_channel_layout_uninit(&in_layout);
      resampler_.reset(made);
      if (error < 0 || (error = swr_init(made)) < 0) {
        resampler_.reset();
        return error;
      }
      in_format_ = frame.format;
      in_rate_ = frame.sample_rate;
      av_channel_layout_uninit(&in_layout_);
      av_channel_layout_copy(&in_layout_, &frame.ch_layout);
      channels_ = out_layout.nb_channels;
    }
    int room = swr_get_out_samples(resampler_.get(), frame.nb_samples);
    if (room < 0) return room;
    samples_.resize(static_cast<size_t>(room) * channels_);
    uint8_t* out = reinterpret_cast<uint8_t*>(samples_.data());
    return swr_convert(resampler_.get(), &out, room, const_cast<const uint8_t**>(frame.extended_data),
                       frame.nb_samples);
  }

  const uint8_t* samples() const { return reinterpret_cast<const uint8_t*>(samples_.data()); }

  ~FloatConverter() { av_channel_layout_uninit(&in_layout_); }

  // ffmpeg's command line gives a stream of unknown channel order the
  // default layout of its channel count.
  static AVChannelLayout with_guessed_order(const AVChannelLayout& layout) {
    AVChannelLayout guessed{};
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&guessed, layout.nb_channels);
    else
      av_channel_layout_copy(&guessed, &layout);
    return guessed;
  }

 private:
  std::unique_ptr<SwrContext, ResamplerFreer> resampler_;
  int in_format_ = -1;
  int in_rate_ = 0;
  AVChannelLayout in_layout_{};
  int channels_ = 0;
  std::vector<float> samples_;
};

class Decoding {
 public:
  Decoding(const std::string& path, ByteSink& out, int error_fd) : path_(path), wav_(out), error_fd_(error_fd) {}

  ~Decoding() { av_channel_layout_uninit(&out_layout_); }

  DecodeResult run() {
    int error = open_input(path_, input_, Search::partly_found);
    if (error < 0) return fail(library_words(error));
    int audio = first_audio_stream(*input_);
    if (audio < 0) return fail("no audio stream in it");
    for (unsigned i = 0; i < input_->nb_streams; ++i)
      if (static_cast<int>(i) != audio) input_->streams[i]->discard = AVDISCARD_ALL;
    AVStream& stream = *input_->streams[audio];
    if ((error = open_decoder(stream)) < 0) return fail(library_words(error));

    Packet packet(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet || !frame_) return fail(library_words(AVERROR(ENOMEM)));
    while ((error = av_read_frame(input_.get(), packet.get())) >= 0) {
      if (packet->stream_index == audio) {
        error = avcodec_send_packet(decoder_.get(), packet.get());
        av_packet_unref(packet.get());
        if (error >= 0) error = receive_frames();
        if (output_error_ < 0) return written_or_failed(output_error_);
        if (error == AVERROR(ENOMEM)) return fail(library_words(error));
        if (error < 0) count_failure(error);
      } else {
        av_packet_unref(packet.get());
      }
    }
    if (error != AVERROR_EOF) return fail(library_words(error));
    // The end is taken even where the decoder's threads hand over the failure
    // of an earlier packet instead; more such failures come while draining.
    if ((error = avcodec_send_packet(decoder_.get(), nullptr)) < 0) count_failure(error);
    while ((error = receive_frames()) < 0) {
      if (output_error_ < 0) return written_or_failed(output_error_);
      count_failure(error);
    }
    if (failures_ * 3 > (failures_ + decoded_frames_) * 2)
      return fail(std::to_string(failures_) + " of " + std::to_string(failures_ + decoded_frames_) +
                  " packets failed to decode");
    if (!wav_.started() && (error = start_output(decoder_->sample_fmt, decoder_->ch_layout, decoder_->sample_rate)) < 0)
      return written_or_failed(error);
    return written_or_failed(wav_.finish());
  }

 private:
  int open_decoder(const AVStream& stream) {
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!codec) return AVERROR_DECODER_NOT_FOUND;
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) return AVERROR(ENOMEM);
    int error = avcodec_parameters_to_context(decoder_.get(), stream.codecpar);
    if (error < 0) return error;
    decoder_->pkt_timebase = stream.time_base;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "threads", "auto", 0);  // as ffmpeg's command line opens a decoder
    error = avcodec_open2(decoder_.get(), codec, &options);
    av_dict_free(&options);
    return error;
  }

  // ffmpeg's command line keeps the decoder's bits per sample only where its
  // filter graph changes nothing about the samples.
  int start_output(int format, const AVChannelLayout& layout, int rate) {
    out_layout_ = FloatConverter::with_guessed_order(layout);
    out_rate_ = rate;
    int kept_bits = format == AV_SAMPLE_FMT_FLT ? std::min(decoder_->bits_per_raw_sample, 32) : 0;
    return wav_.start(input_->metadata, rate, out_layout_, kept_bits);
  }

  // As ffmpeg's command line, a packet that does not decode is passed over.
  // Failures are counted against decoded frames, one a packet in audio: the
  // decoder's threads report a packet's failure later than its sending.
  void count_failure(int decoding_error) {
    ++failures_;
    say(error_fd_, path_, "error while decoding: " + library_words(decoding_error));
  }

  // A decoding error is returned; one of the conversion or the output is
  // kept in output_error_ too, as it ends the run.
  int receive_frames() {
    for (;;) {
      int error = avcodec_receive_frame(decoder_.get(), frame_.get());
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return 0;
      if (error < 0) return error;
      if (!wav_.started()) error = start_output(frame_->format, frame_->ch_layout, frame_->sample_rate);
      int frames = error < 0 ? error : converter_.convert(*frame_, out_layout_, out_rate_);
      av_frame_unref(frame_.get());
      ++decoded_frames_;
      error = frames > 0 ? wav_.write(converter_.samples(), frames) : frames;
      if (error < 0) return output_error_ = error;
    }
  }

  DecodeResult written_or_failed(int error) {
    if (wav_.sink_closed()) return DecodeResult::output_closed;
    return error < 0 ? fail(library_words(error)) : DecodeResult::ok;
  }

  DecodeResult fail(const std::string& message) {
    say(error_fd_, path_, message);
    return DecodeResult::failed;
  }

  const std::string& path_;
  WavWriter wav_;
  int error_fd_;
  Input input_;
  Codec decoder_;
  Frame frame_;
  FloatConverter converter_;
  AVChannelLayout out_layout_{};
  int out_rate_ = 0;
  int output_error_ = 0;
  long failures_ = 0;
  long decoded_frames_ = 0;
};

}  // namespace

DecodeResult decode_to_wav(const std::string& path, ByteSink& out, int error_fd) {
  return Decoding(path, out, error_fd).run();
}
