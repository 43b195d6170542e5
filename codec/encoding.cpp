/*
 * Recognizes one exact shape of ffmpeg command line and carries it out in the calling process
 * through the FFmpeg libraries. read_encoding_plan turns the argv into an EncodingPlan or refuses
 * it; encode runs such a plan on a stream of WAV bytes. Inside, packets go from the WAV demuxer to
 * the decoder, frames through a filter graph to the encoder, and encoded packets to the muxer. The
 * graph, the encoder and the output header wait for the first decoded frame, or for the end of an
 * empty WAV. One object holds the library contexts for a run and frees them in its destructor, so
 * a step can fail by just returning false.
 */
#include "encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/bprint.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "library_handles.h"
#include "media.h"
#include "read_ahead.h"

namespace {

// The output formats whose encoding here is the command's, byte for byte.
const char* const formats_done[] = {"flac", "mp3", "ogg", "oga", "opus", "ipod", "mp4", "adts"};

// An empty remainder is refused too: "1:" read from index 2 has no digits and gives false.
bool all_digits(const std::string& text, size_t from = 0) {
  return text.size() > from && text.find_first_not_of("0123456789", from) == std::string::npos;
}

// Takes "5" and "0.5", but not ".5", "5.", "-1" or "1.2.3": both sides of the first point need
// digits, and a second point is no digit.
bool is_quality(const std::string& text) {
  size_t point = text.find('.');
  if (point == std::string::npos) return all_digits(text);
  return all_digits(text.substr(0, point)) && all_digits(text, point + 1);
}

// One trailing k is cut off before the digits are checked, so "192k" and "192000" pass, while a
// bare "k" leaves an empty text and fails.
bool is_bitrate(const std::string& text) {
  return !text.empty() && all_digits(text.back() == 'k' ? text.substr(0, text.size() - 1) : text);
}

// The argv read in order, each step taking what it matches.
class ArgvReader {
 public:
  // Keeps a reference to argv, not a copy, so the vector must outlive the reader.
  explicit ArgvReader(const std::vector<std::string>& argv) : argv_(argv) {}

  // All the words or none: at_ moves on only when the whole sequence matched, so after a false the
  // caller can try something else at the same place.
  bool take(std::initializer_list<const char*> words) {
    size_t at = at_;
    for (const char* word : words)
      if (at >= argv_.size() || argv_[at++] != word) return false;
    at_ = at;
    return true;
  }

  // The value after `option`, where it comes next.
  bool take_value(const char* option, std::string& value) {
    // False both where another word comes next and where the option is the last word and has no
    // value. Once taken, the value stays consumed even if the caller then rejects it.
    if (at_ + 1 >= argv_.size() || argv_[at_] != option) return false;
    value = argv_[at_ + 1];
    at_ += 2;
    return true;
  }

  // A "file:" path, where one comes next.
  bool take_path(std::string& path) {
    // A bare "file:" with no path is refused. The prefix is cut off here and put back by Encoding
    // wherever it opens or names the file.
    if (at_ >= argv_.size() || argv_[at_].compare(0, 5, "file:") != 0 || argv_[at_].size() == 5) return false;
    path = argv_[at_++].substr(5);
    return true;
  }

  // Asked before the output path is taken, so that leftover words, such as an option out of order,
  // make the argv refused rather than ignored.
  bool only_last_left() const { return at_ + 1 == argv_.size(); }

 private:
  const std::vector<std::string>& argv_;
  size_t at_ = 0;
};

}  // namespace

// Options must come in the order they are read here. The result is gathered in a local plan and
// copied out at the end, so a refusal leaves the caller's plan as it was.
bool read_encoding_plan(const std::vector<std::string>& argv, EncodingPlan& plan) {
  EncodingPlan found;
  ArgvReader read(argv);
  // The WAV on the pipe is input 0 and the file is input 1, which is why the cover and the tags
  // below are named with a 1.
  if (!read.take({"ffmpeg", "-nostdin", "-v", "error", "-y", "-thread_queue_size", "4096", "-f", "wav", "-i", "pipe:0",
                  "-i"}) ||
      !read.take_path(found.input) || !read.take({"-map", "0:a"}))
    return false;
  std::string value;
  if (read.take_value("-map", value)) {
    // Six characters leave at most four digits after "1:", so the largest index is 9999 and
    // std::stoi cannot overflow.
    if (value.compare(0, 2, "1:") != 0 || !all_digits(value, 2) || value.size() > 6 ||
        !read.take({"-c:v", "copy", "-disposition:v:0", "attached_pic"}))
      return false;
    found.cover_stream = std::stoi(value.substr(2));
  }
  if (!read.take_value("-map_metadata", value) || (value != "1" && value != "1:s:a:0")) return false;
  // "1" takes the tags of the whole file, "1:s:a:0" those of its first audio stream.
  found.tags_from_audio_stream = value != "1";
  // An absent option passes and leaves its field empty, which later means the default: here, the
  // encoder that the output format suggests. The optional fields below work the same way.
  if (read.take_value("-c:a", found.codec) && found.codec != "libvorbis" && found.codec != "aac") return false;
  if (read.take_value("-sample_fmt", found.sample_format) && found.sample_format != "s16") return false;
  if (read.take_value("-q:a", found.quality) && !is_quality(found.quality)) return false;
  // A bitrate is looked for only without a quality. Where both are given, -b:a stays unread and
  // the check for the last word refuses the argv.
  if (found.quality.empty() && read.take_value("-b:a", found.bitrate) && !is_bitrate(found.bitrate)) return false;
  if (!read.only_last_left() || !read.take_path(found.output)) return false;

  // The muxer is guessed from the output name, as set_up_output lets the library do later. The
  // list holds muxer names, not file extensions: an .m4a file is "ipod", an .aac file "adts".
  const AVOutputFormat* format = av_guess_format(nullptr, found.output.c_str(), nullptr);
  if (!format || std::none_of(std::begin(formats_done), std::end(formats_done),
                              [&](const char* done) { return strcmp(format->name, done) == 0; }))
    return false;
  plan = found;
  return true;
}

namespace {

// ffmpeg's command line, step by step, for the one command shape: the WAV
// from pipe:0 decoded, through the filter graph it builds between a decoder
// and an encoder, encoded; IN's tags and cover picture copied; OUT muxed.
class Encoding {
 public:
  // Holds references to the plan and the byte source, so both must outlive the object. Nothing is
  // opened until run(), which is meant for one call per object.
  Encoding(const EncodingPlan& plan, ByteSource& wav, int error_fd)
      : plan_(plan), wav_(wav), error_fd_(error_fd), output_url_("file:" + plan.output) {}
  // A copy would free the same contexts a second time, and the WAV reader's callback holds the
  // address of this very object.
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;

  // Runs after any partial setup: what was not reached is still null, which these free functions
  // accept. The source and sink filters go with the graph, and the two output streams with
  // output_.
  ~Encoding() {
    avfilter_graph_free(&graph_);
    avcodec_free_context(&decoder_);
    avcodec_free_context(&encoder_);
    av_dict_free(&encoder_options_);
    // Closing the demuxer leaves a caller-supplied I/O context alone, so that one is freed next,
    // after its last user is gone. The buffer is taken from the context because the library may
    // have replaced the one first given to it.
    avformat_close_input(&wav_input_);
    if (wav_io_) av_freep(&wav_io_->buffer);  // a custom context's buffer is its owner's
    avio_context_free(&wav_io_);
    avformat_close_input(&input_);
    if (output_) {
      // Freeing a muxer context does not close its file. After finish() pb is null and this is
      // skipped; it serves the runs that ended early.
      if (output_->pb) avio_closep(&output_->pb);
      avformat_free_context(output_);
    }
  }

  // False where the command fails, its reasons said.
  bool run() {
    int error;
    if ((error = open_wav()) < 0) return fail("pipe:0: " + library_words(error));
    if ((error = open_input()) < 0) return fail("file:" + plan_.input + ": " + library_words(error));
    // Needs both inputs open: it copies the WAV stream's metadata and looks up the cover and tags
    // in the other file.
    if (!set_up_output()) return false;

    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    filtered_.reset(av_frame_alloc());
    if (!packet_ || !frame_ || !filtered_) return fail(library_words(AVERROR(ENOMEM)));
    // A packet the decoder rejects is reported and the loop goes on; a false from decode_frames,
    // which means filtering, encoding or writing failed, ends the run. The packet is released
    // before decode_frames because write_encoded reuses packet_ for the encoder's output.
    while ((error = av_read_frame(wav_input_, packet_.get())) >= 0) {
      error = avcodec_send_packet(decoder_, packet_.get());
      av_packet_unref(packet_.get());
      if (error < 0) say_decoding_error(error);
      if (!decode_frames()) return false;
    }
    if (error != AVERROR_EOF) say("pipe:0: " + library_words(error));  // ffmpeg ends the input there, as at its end
    // A null packet tells the decoder that its input has ended, so it gives out the frames it
    // still holds. The flushes must then follow the data: decoder, filter graph, encoder and last
    // the trailer.
    avcodec_send_packet(decoder_, nullptr);
    return decode_frames() && end_filtering() && flush_encoder() && finish();
  }

 private:
  bool fail(const std::string& message) {
    say(message);
    return false;
  }

  // Writes the whole line, going on after a short write and retrying an interrupted one. Any other
  // write error drops the rest of the message without changing the outcome of the encoding.
  void say(const std::string& message) {
    std::string line = message + "\n";
    const char* text = line.data();
    size_t size = line.size();
    while (size > 0) {
      ssize_t written = ::write(error_fd_, text, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;  // nowhere else to say it
      text += written;
      size -= static_cast<size_t>(written);
    }
  }

  void say_decoding_error(int error) { say("Error while decoding stream #0:0: " + library_words(error)); }

  // The library expects AVERROR_EOF at the end and not 0, so a read of no bytes is translated.
  static int read_wav(void* opaque, uint8_t* bytes, int size) {
    size_t got = static_cast<Encoding*>(opaque)->wav_.read(bytes, static_cast<size_t>(size));
    return got > 0 ? static_cast<int>(got) : AVERROR_EOF;
  }

  // `-f wav -i pipe:0`: the WAV demuxer on a stream it cannot seek in, its
  // decoder opened as the command line opens one.
  int open_wav() {
    constexpr int buffer_size = 32 * 1024;  // a pipe's, as ffmpeg reads one
    unsigned char* buffer = static_cast<unsigned char*>(av_malloc(buffer_size));
    if (!buffer) return AVERROR(ENOMEM);
    wav_io_ = avio_alloc_context(buffer, buffer_size, 0, this, read_wav, nullptr, nullptr);
    // Until the I/O context exists nothing else knows the buffer, so it is freed here; from then
    // on the destructor frees it through the context.
    if (!wav_io_) {
      av_free(buffer);
      return AVERROR(ENOMEM);
    }
    wav_input_ = avformat_alloc_context();
    if (!wav_input_) return AVERROR(ENOMEM);
    // Set before opening, so the demuxer reads through read_wav and "pipe:0" serves as a mere name
    // instead of being opened as a descriptor.
    wav_input_->pb = wav_io_;
    int error = avformat_open_input(&wav_input_, "pipe:0", av_find_input_format("wav"), nullptr);
    if (error < 0) return error;
    if ((error = avformat_find_stream_info(wav_input_, nullptr)) < 0) return error;
    // The code after this reads stream 0 without looking further, so any other number of streams
    // is refused here.
    if (wav_input_->nb_streams != 1) return AVERROR_INVALIDDATA;
    const AVStream& stream = *wav_input_->streams[0];
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!codec) return AVERROR_DECODER_NOT_FOUND;
    decoder_ = avcodec_alloc_context3(codec);
    if (!decoder_) return AVERROR(ENOMEM);
    if ((error = avcodec_parameters_to_context(decoder_, stream.codecpar)) < 0) return error;
    decoder_->pkt_timebase = stream.time_base;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "threads", "auto", 0);
    error = avcodec_open2(decoder_, codec, &options);
    // avcodec_open2 leaves the entries it did not use in the dictionary, so it has to be freed
    // whether opening worked or not.
    av_dict_free(&options);
    return error;
  }

  // `-i file:IN`, only its cover stream read (where one is mapped).
  int open_input() {
    int error = avformat_open_input(&input_, ("file:" + plan_.input).c_str(), nullptr, nullptr);
    if (error < 0) return error;
    avformat_find_stream_info(input_, nullptr);  // as ffmpeg, a stream it cannot fathom is no failure
    // With a negative cover_stream no index matches and all the streams are discarded; the file
    // then serves for its tags alone.
    for (unsigned i = 0; i < input_->nb_streams; ++i)
      if (static_cast<int>(i) != plan_.cover_stream) input_->streams[i]->discard = AVDISCARD_ALL;
    return 0;
  }

  // The first audio stream in file order, or null where there is none, which matters just when the
  // plan takes its tags from that stream.
  const AVStream* input_audio_stream() const {
    for (unsigned i = 0; i < input_->nb_streams; ++i)
      if (input_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return input_->streams[i];
    return nullptr;
  }

  // OUT's format, streams, tags and file, as ffmpeg sets them up before it
  // reads any audio.
  bool set_up_output() {
    int error = avformat_alloc_output_context2(&output_, nullptr, nullptr, output_url_.c_str());
    if (error < 0) return fail(output_url_ + ": " + library_words(error));
    const AVCodec* codec = plan_.codec.empty()
                               ? avcodec_find_encoder(av_guess_codec(output_->oformat, nullptr, output_url_.c_str(),
                                                                     nullptr, AVMEDIA_TYPE_AUDIO))
                               : avcodec_find_encoder_by_name(plan_.codec.c_str());
    if (!codec) return fail("Unknown encoder '" + plan_.codec + "'");
    // Must come before set_up_cover, which indexes the streams with this number: a file of two
    // streams allows 0 and 1.
    if (plan_.cover_stream >= static_cast<int>(input_->nb_streams)) {
      say("Stream map '1:" + std::to_string(plan_.cover_stream) + "' matches no streams.");
      return fail("To ignore this, add a trailing '?' to the map.");
    }
    const AVStream* tags_stream = input_audio_stream();
    if (plan_.tags_from_audio_stream && !tags_stream) return fail("Invalid metadata specifier s:a:0.");

    // Created ahead of the cover's stream, so the audio is stream 0 of the output and the cover
    // stream 1.
    audio_ = avformat_new_stream(output_, nullptr);
    encoder_ = avcodec_alloc_context3(codec);
    if (!audio_ || !encoder_) return fail(library_words(AVERROR(ENOMEM)));
    encoder_->codec_type = AVMEDIA_TYPE_AUDIO;
    if (!plan_.quality.empty()) {
      encoder_->flags |= AV_CODEC_FLAG_QSCALE;
      // The encoder wants the quality in lambda units, 118 to a step: "2" becomes 236 and "0.5"
      // becomes 59, any fraction cut off.
      encoder_->global_quality = static_cast<int>(FF_QP2LAMBDA * std::stod(plan_.quality));
    }
    // Has to be set before the encoder is opened: it then puts its headers in the extradata, where
    // containers such as MP4 need them, and not in the packets.
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Otherwise the format stays AV_SAMPLE_FMT_NONE, which encoder_formats takes as leave to offer
    // all the formats the codec lists.
    if (!plan_.sample_format.empty()) encoder_->sample_fmt = av_get_sample_fmt(plan_.sample_format.c_str());
    if (!plan_.bitrate.empty()) av_dict_set(&encoder_options_, "b", plan_.bitrate.c_str(), 0);
    av_dict_set(&encoder_options_, "threads", "auto", 0);
    const AVStream& wav_stream = *wav_input_->streams[0];
    audio_->disposition = wav_stream.disposition;
    av_dict_copy(&audio_->metadata, wav_stream.metadata, AV_DICT_DONT_OVERWRITE);
    // A null value deletes the entry. Without this, a tag copied from the WAV would survive, since
    // open_encoder adds its own with AV_DICT_DONT_OVERWRITE.
    av_dict_set(&audio_->metadata, "encoder", nullptr, 0);  // the encoder here names itself

    if (plan_.cover_stream >= 0 && !set_up_cover()) return false;
    av_dict_copy(&output_->metadata, plan_.tags_from_audio_stream ? tags_stream->metadata : input_->metadata,
                 AV_DICT_DONT_OVERWRITE);

    // Opening truncates an existing file, so it comes after the checks above: an unknown encoder
    // or a bad stream map leaves the old output untouched. The header is written later, in
    // open_encoder.
    if ((error = avio_open2(&output_->pb, output_url_.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr)) < 0)
      return fail(output_url_ + ": " + library_words(error));
    output_->max_delay = AV_TIME_BASE * 7 / 10;  // ffmpeg's -muxdelay
    return true;
  }

  // `-map 1:N -c:v copy -disposition:v:0 attached_pic`: the stream's
  // parameters, tags and timing as a copy takes them, and its one packet.
  bool set_up_cover() {
    // A true result does not promise a picture: with cover_packet_ empty, the stream is still
    // declared but open_encoder writes no packet for it.
    const AVStream& source = *input_->streams[plan_.cover_stream];
    cover_ = avformat_new_stream(output_, nullptr);
    if (!cover_) return fail(library_words(AVERROR(ENOMEM)));
    int error = avcodec_parameters_copy(cover_->codecpar, source.codecpar);
    if (error < 0) return fail(library_words(error));
    const AVCodecTag* const* tags = output_->oformat->codec_tag;
    unsigned tag = 0;
    // The source's tag is kept where the muxer has no tag table, where the table maps that tag to
    // the same codec, or where it has no tag for the codec at all. Otherwise 0 lets the muxer
    // choose its own.
    cover_->codecpar->codec_tag =
        !tags || av_codec_get_id(tags, source.codecpar->codec_tag) == source.codecpar->codec_id ||
                !av_codec_get_tag2(tags, source.codecpar->codec_id, &tag)
            ? source.codecpar->codec_tag
            : 0;
    cover_->avg_frame_rate = source.avg_frame_rate;
    cover_->r_frame_rate = source.r_frame_rate;
    if ((error = avformat_transfer_internal_stream_timing_info(output_->oformat, cover_, &source, AVFMT_TBCF_AUTO)) < 0)
      return fail(library_words(error));
    // Adding 0/1 changes no value but reduces the fraction: 2/50 becomes 1/25.
    cover_->time_base = av_add_q(av_stream_get_codec_timebase(cover_), AVRational{0, 1});
    if (source.duration > 0) cover_->duration = av_rescale_q(source.duration, source.time_base, cover_->time_base);
    cover_->sample_aspect_ratio = cover_->codecpar->sample_aspect_ratio =
        source.sample_aspect_ratio.num ? source.sample_aspect_ratio : source.codecpar->sample_aspect_ratio;
    cover_->disposition = AV_DISPOSITION_ATTACHED_PIC;
    av_dict_copy(&cover_->metadata, source.metadata, AV_DICT_DONT_OVERWRITE);
    // The packet's times stay in this unit until the header is written, when open_encoder converts
    // them.
    cover_time_base_ = source.time_base;

    cover_packet_.reset(av_packet_alloc());
    if (!cover_packet_) return fail(library_words(AVERROR(ENOMEM)));
    // Packets of other streams are released before the next read; the break leaves the cover's
    // first packet held in cover_packet_.
    while ((error = av_read_frame(input_, cover_packet_.get())) >= 0) {
      if (cover_packet_->stream_index == plan_.cover_stream) break;
      av_packet_unref(cover_packet_.get());
    }
    if (error < 0 || !(cover_packet_->flags & AV_PKT_FLAG_KEY)) {
      cover_packet_.reset();  // none to copy: the command copies none either
      return true;
    }
    // Times as the copy gives them: from IN's start, the picture dropped
    // where it would come before it.
    int64_t offset = input_->start_time == AV_NOPTS_VALUE ? 0 : -input_->start_time;
    AVPacket& packet = *cover_packet_;
    // With a start time of 25000 microseconds and a time base of 1/90000, the offset is -2250: a
    // pts of 2250 becomes 0 and is kept, a pts of 0 becomes -2250 and the picture is dropped.
    if (packet.pts != AV_NOPTS_VALUE) {
      packet.pts += av_rescale_q(offset, AV_TIME_BASE_Q, cover_time_base_);
      if (packet.pts < 0) {
        cover_packet_.reset();
        return true;
      }
    }
    packet.dts = packet.dts == AV_NOPTS_VALUE ? 0 : packet.dts + av_rescale_q(offset, AV_TIME_BASE_Q, cover_time_base_);
    packet.stream_index = cover_->index;
    return true;
  }

  // The frames the decoder has, each into the filter graph; false on a
  // failure that ends the encoding.
  bool decode_frames() {
    for (;;) {
      int error = avcodec_receive_frame(decoder_, frame_.get());
      // EAGAIN means the decoder wants another packet, EOF that it is drained; both are the normal
      // end of this loop. A decoding error is reported and also gives true, so that run() goes on
      // with the next packet.
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return true;
      if (error < 0) {
        say_decoding_error(error);
        return true;
      }
      // Done for each frame and not just the first, so that later frames carry the same layout as
      // the one the graph was built with.
      guess_order(frame_->ch_layout);
      if (!graph_ && !set_up_filtering(frame_->format, frame_->sample_rate, frame_->ch_layout)) return false;
      // The PUSH flag sends the frame through the graph at once, so encode_filtered finds the
      // result waiting at the sink.
      error = av_buffersrc_add_frame_flags(source_, frame_.get(), AV_BUFFERSRC_FLAG_PUSH);
      av_frame_unref(frame_.get());
      if (error < 0) return fail("Error while filtering: " + library_words(error));
      if (!encode_filtered()) return false;
    }
  }

  // The command line's guess for a stream of unknown channel order.
  static void guess_order(AVChannelLayout& layout) {
    if (layout.order != AV_CHANNEL_ORDER_UNSPEC) return;
    // Saved first, because av_channel_layout_uninit clears the count. Two channels become plain
    // stereo.
    int channels = layout.nb_channels;
    av_channel_layout_uninit(&layout);
    av_channel_layout_default(&layout, channels);
  }

  // The graph ffmpeg builds for one audio stream: abuffer with the first
  // frame's parameters, aformat with what the encoder takes, abuffersink;
  // then the encoder, opened for the graph's output.
  bool set_up_filtering(int sample_format, int sample_rate, const AVChannelLayout& layout) {
    graph_ = avfilter_graph_alloc();
    if (!graph_) return fail(library_words(AVERROR(ENOMEM)));
    AVBPrint arguments;
    av_bprint_init(&arguments, 0, AV_BPRINT_SIZE_UNLIMITED);
    // For 16-bit stereo at 44.1 kHz the finished text is
    // "time_base=1/44100:sample_rate=44100:sample_fmt=s16:channel_layout=stereo". One tick of the
    // time base is one sample.
    av_bprintf(&arguments, "time_base=%d/%d:sample_rate=%d:sample_fmt=%s", 1, sample_rate, sample_rate,
               av_get_sample_fmt_name(static_cast<AVSampleFormat>(sample_format)));
    if (av_channel_layout_check(&layout) && layout.order != AV_CHANNEL_ORDER_UNSPEC) {
      av_bprintf(&arguments, ":channel_layout=");
      av_channel_layout_describe_bprint(&layout, &arguments);
    } else {
      av_bprintf(&arguments, ":channels=%d", layout.nb_channels);
    }
    std::string source_arguments = arguments.str;
    av_bprint_finalize(&arguments, nullptr);

    std::string format_arguments = encoder_formats();
    AVFilterContext* format = nullptr;
    int error = avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "graph_0_in_0_0",
                                             source_arguments.c_str(), nullptr, graph_);
    // Each step runs only if those before it succeeded, so error keeps the first failure and one
    // check at the end covers the chain.
    if (error >= 0)
      error = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out_0_0", nullptr, nullptr,
                                           graph_);
    if (error >= 0) error = av_opt_set_int(sink_, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN);
    if (error >= 0 && !format_arguments.empty())
      error = avfilter_graph_create_filter(&format, avfilter_get_by_name("aformat"), "format_out_0_0",
                                           format_arguments.c_str(), nullptr, graph_);
    // With nothing to restrict, no aformat filter exists and the source is linked straight to the
    // sink.
    if (error >= 0) error = avfilter_link(source_, 0, format ? format : sink_, 0);
    if (error >= 0 && format) error = avfilter_link(format, 0, sink_, 0);
    if (error >= 0) error = avfilter_graph_config(graph_, nullptr);
    if (error < 0) return fail("Error reinitializing filters!");
    return open_encoder();
  }

  // aformat's arguments: the encoder's sample formats (or -sample_fmt's),
  // rates and channel layouts, each a '|' list.
  std::string encoder_formats() const {
    // An encoder listing two formats and two rates gives, for example,
    // "sample_fmts=s16|s32:sample_rates=44100|48000". A list the codec does not declare is left
    // out and so sets no limit; if none is declared the text is empty.
    const AVCodec& codec = *encoder_->codec;
    AVBPrint arguments;
    av_bprint_init(&arguments, 0, AV_BPRINT_SIZE_UNLIMITED);
    if (encoder_->sample_fmt != AV_SAMPLE_FMT_NONE) {
      av_bprintf(&arguments, "sample_fmts=%s:", av_get_sample_fmt_name(encoder_->sample_fmt));
    } else if (codec.sample_fmts) {
      av_bprintf(&arguments, "sample_fmts=");
      for (const AVSampleFormat* format = codec.sample_fmts; *format != AV_SAMPLE_FMT_NONE; ++format)
        av_bprintf(&arguments, "%s%s", format == codec.sample_fmts ? "" : "|", av_get_sample_fmt_name(*format));
      av_bprintf(&arguments, ":");
    }
    if (codec.supported_samplerates) {
      av_bprintf(&arguments, "sample_rates=");
      for (const int* rate = codec.supported_samplerates; *rate; ++rate)
        av_bprintf(&arguments, "%s%d", rate == codec.supported_samplerates ? "" : "|", *rate);
      av_bprintf(&arguments, ":");
    }
    if (codec.ch_layouts) {
      av_bprintf(&arguments, "channel_layouts=");
      for (const AVChannelLayout* layout = codec.ch_layouts; layout->nb_channels; ++layout) {
        if (layout != codec.ch_layouts) av_bprintf(&arguments, "|");
        av_channel_layout_describe_bprint(layout, &arguments);
      }
      av_bprintf(&arguments, ":");
    }
    std::string text = arguments.str;
    av_bprint_finalize(&arguments, nullptr);
    if (!text.empty()) text.pop_back();  // the last ':'
    return text;
  }

  bool open_encoder() {
    // The graph has settled what it delivers by now, and the encoder is opened for exactly that.
    // The order is fixed from here: open the encoder, copy its parameters to the stream, write the
    // header, then packets.
    encoder_->sample_fmt = static_cast<AVSampleFormat>(av_buffersink_get_format(sink_));
    encoder_->sample_rate = av_buffersink_get_sample_rate(sink_);
    int error = av_buffersink_get_ch_layout(sink_, &encoder_->ch_layout);
    if (error < 0) return fail(library_words(error));
    encoder_->time_base = AVRational{1, encoder_->sample_rate};
    std::string name = std::string(LIBAVCODEC_IDENT " ") + encoder_->codec->name;
    av_dict_set(&audio_->metadata, "encoder", name.c_str(), AV_DICT_DONT_OVERWRITE);

    if ((error = avcodec_open2(encoder_, encoder_->codec, &encoder_options_)) < 0)
      return fail("Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - "
                  "maybe incorrect parameters such as bit_rate, rate, width or height");
    // Such an encoder takes frames of one size, 1024 samples for AAC for instance, so the sink is
    // told to regroup the samples. The size is known only after avcodec_open2.
    if (!(encoder_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
      av_buffersink_set_frame_size(sink_, encoder_->frame_size);
    if ((error = avcodec_parameters_from_context(audio_->codecpar, encoder_)) < 0) return fail(library_words(error));
    for (int i = 0; i < encoder_->nb_coded_side_data; ++i) {
      const AVPacketSideData& data = encoder_->coded_side_data[i];
      // The encoder keeps its own side data, so the stream gets a copy that it can free itself.
      uint8_t* copy = av_stream_new_side_data(audio_, data.type, data.size);
      if (!copy) return fail(library_words(AVERROR(ENOMEM)));
      memcpy(copy, data.data, data.size);
    }
    // A wish, not a decision: avformat_write_header may pick another time base. That is why
    // packets are rescaled to the streams' time bases after the header, the cover below and the
    // audio in write_encoded.
    audio_->time_base = av_add_q(encoder_->time_base, AVRational{0, 1});
    const AVStream& wav_stream = *wav_input_->streams[0];
    if (wav_stream.duration > 0)
      audio_->duration = av_rescale_q(wav_stream.duration, wav_stream.time_base, audio_->time_base);

    if ((error = avformat_write_header(output_, nullptr)) < 0)
      return fail("Could not write header for output file #0 (incorrect codec parameters ?): " + library_words(error));
    if (cover_packet_) {
      av_packet_rescale_ts(cover_packet_.get(), cover_time_base_, cover_->time_base);
      if (!write_packet(*cover_packet_)) return false;
    }
    return true;
  }

  // The graph's frames, each to the encoder, its packets to OUT.
  bool encode_filtered() {
    int error;
    // NO_REQUEST takes what is already at the sink and does not ask the graph for more, since its
    // input is pushed in by decode_frames and end_filtering.
    while ((error = av_buffersink_get_frame_flags(sink_, filtered_.get(), AV_BUFFERSINK_FLAG_NO_REQUEST)) >= 0) {
      // The encoder takes its own reference, so the frame is released right after. Draining the
      // packets after each frame leaves the encoder ready for the next one.
      error = avcodec_send_frame(encoder_, filtered_.get());
      av_frame_unref(filtered_.get());
      if (error < 0) return fail("Error submitting audio frame to the encoder");
      if (!write_encoded()) return false;
    }
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return true;
    return fail("Error while filtering: " + library_words(error));
  }

  bool write_encoded() {
    for (;;) {
      int error = avcodec_receive_packet(encoder_, packet_.get());
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return true;
      if (error < 0) return fail("Audio encoding failed");
      packet_->stream_index = audio_->index;
      // From the encoder's ticks of one sample to the muxer's: had the muxer chosen 1/1000, a pts
      // of 44100 at 44.1 kHz would become 1000.
      av_packet_rescale_ts(packet_.get(), encoder_->time_base, audio_->time_base);
      if (!write_packet(*packet_)) return false;
    }
  }

  bool write_packet(AVPacket& packet) {
    // The muxer takes over the packet's reference and leaves it blank, so callers need not release
    // it. It may hold packets back to interleave the streams by time.
    int error = av_interleaved_write_frame(output_, &packet);
    if (error < 0) return fail("av_interleaved_write_frame(): " + library_words(error));
    return true;
  }

  // The input's end through the graph: its last frames. A WAV without
  // samples gets the graph of its header, and an OUT without audio.
  bool end_filtering() {
    if (!graph_) {
      guess_order(decoder_->ch_layout);
      if (!set_up_filtering(decoder_->sample_fmt, decoder_->sample_rate, decoder_->ch_layout)) return false;
    }
    // A null frame marks the end of the input and makes the filters hand over any samples they
    // still hold.
    int error = av_buffersrc_add_frame_flags(source_, nullptr, AV_BUFFERSRC_FLAG_PUSH);
    if (error < 0) return fail("Error while filtering: " + library_words(error));
    return encode_filtered();
  }

  bool flush_encoder() {
    // Puts the encoder into draining, after which it accepts no more frames, so this must follow
    // end_filtering.
    int error = avcodec_send_frame(encoder_, nullptr);
    if (error < 0) return fail("Error submitting audio frame to the encoder");
    return write_encoded();
  }

  // The trailer, and the file closed even where the trailer failed: each
  // says its failure, as ffmpeg's do.
  bool finish() {
    int error = av_write_trailer(output_);
    bool written = error >= 0 || fail("Error writing trailer of " + output_url_ + ": " + library_words(error));
    // Buffered bytes are flushed on closing, so a write error can first show here. avio_closep
    // also nulls pb, which keeps the destructor from closing the file again.
    if ((error = avio_closep(&output_->pb)) < 0)
      return fail("Error closing file " + output_url_ + ": " + library_words(error));
    return written;
  }

  const EncodingPlan& plan_;
  ByteSource& wav_;
  int error_fd_;
  std::string output_url_;
  AVIOContext* wav_io_ = nullptr;
  AVFormatContext* wav_input_ = nullptr;
  AVFormatContext* input_ = nullptr;
  AVFormatContext* output_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  AVDictionary* encoder_options_ = nullptr;
  // Doubles as the mark that filtering has been set up, including the opened encoder and the
  // written header; decode_frames and end_filtering test it so that this happens once.
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  // Both streams belong to output_ and are not freed on their own; cover_ stays null without a
  // mapped cover.
  AVStream* audio_ = nullptr;
  AVStream* cover_ = nullptr;
  AVRational cover_time_base_{0, 1};
  Packet packet_, cover_packet_;
  Frame frame_, filtered_;
};

}  // namespace

// Returns the command's exit status, 0 for success and 1 for failure, with the reasons written to
// error_fd.
int encode(const EncodingPlan& plan, ByteSource& wav, int error_fd) {
  route_thread_library_errors(error_fd);
  // 4 MB ahead: a pipe's reads are of 64 KB at most.
  ReadAhead ahead(wav, 64 * 1024, 64);
  // The temporary Encoding is destroyed at the end of this statement, so its contexts are freed
  // while the read-ahead still exists and the library's messages are still routed to error_fd.
  bool encoded = Encoding(plan, ahead, error_fd).run();
  route_thread_library_errors(-2);
  return encoded ? 0 : 1;
}
