#pragma once
// Bench support: reads back a transport stream recorded by UdpRecorder as a
// live receiver would have read it. The demuxer is handed one datagram at a
// time, so a packet is known to be complete at the arrival of the datagram
// that let the demuxer return it; a decoded picture is available at the
// arrival time of the packet whose decoding produced it (a decoder that
// reorders pictures makes them later, as it would for any receiver). Every
// picture reaches onPicture with that time and its presentation time in
// seconds; every chunk of sound reaches onSound as mono samples with the
// presentation time of the first. Decoding runs on one thread. Header-only.

#include "UdpRecorder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

#include <functional>
#include <string>
#include <vector>

namespace tv::bench {

class StreamReadback {
public:
    using PictureHandler = std::function<void(Clock::time_point available, double pts, const AVFrame& picture)>;
    using SoundHandler = std::function<void(double pts, const std::vector<float>& mono, int sampleRate)>;

    // False with `error` when the stream cannot be read at all.
    static bool read(const UdpRecord& record, const PictureHandler& onPicture, const SoundHandler& onSound,
                     std::string& error)
    {
        if (record.datagrams.empty()) {
            error = "nothing arrived";
            return false;
        }
        Feed feed{&record};
        constexpr int kBufferBytes = 65536;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
        AVIOContext* io = avio_alloc_context(buffer, kBufferBytes, 0, &feed, &Feed::readPacket, nullptr, nullptr);
        AVFormatContext* fc = avformat_alloc_context();
        fc->pb = io;
        // Read ahead as little as it takes to know the streams.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "probesize", "200000", 0);
        av_dict_set(&options, "analyzeduration", "500000", 0);
        bool ok = avformat_open_input(&fc, nullptr, av_find_input_format("mpegts"), &options) >= 0;
        av_dict_free(&options);
        if (ok)
            ok = avformat_find_stream_info(fc, nullptr) >= 0;
        if (!ok) {
            error = "the stream cannot be opened";
            if (fc)
                avformat_close_input(&fc);
            av_freep(&io->buffer);
            avio_context_free(&io);
            return false;
        }
        const int video = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const int audio = onSound ? av_find_best_stream(fc, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) : -1;
        AVCodecContext* vdec = video >= 0 ? openDecoder(fc->streams[video]) : nullptr;
        AVCodecContext* adec = audio >= 0 ? openDecoder(fc->streams[audio]) : nullptr;

        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        std::vector<float> mono;
        auto drain = [&](AVCodecContext* dec, int stream, Clock::time_point available) {
            const double tb = av_q2d(fc->streams[stream]->time_base);
            while (avcodec_receive_frame(dec, frame) >= 0) {
                const int64_t ts = frame->best_effort_timestamp;
                const double pts = ts == AV_NOPTS_VALUE ? 0.0 : ts * tb;
                if (dec == vdec)
                    onPicture(available, pts, *frame);
                else {
                    toMono(*frame, mono);
                    onSound(pts, mono, frame->sample_rate);
                }
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(fc, packet) >= 0) {
            const Clock::time_point available = record.datagrams[feed.lastDatagram()].arrived;
            if (packet->stream_index == video && vdec) {
                avcodec_send_packet(vdec, packet);
                drain(vdec, video, available);
            } else if (packet->stream_index == audio && adec) {
                avcodec_send_packet(adec, packet);
                drain(adec, audio, available);
            }
            av_packet_unref(packet);
        }
        const Clock::time_point last = record.datagrams.back().arrived;
        if (vdec) {
            avcodec_send_packet(vdec, nullptr);
            drain(vdec, video, last);
        }
        if (adec) {
            avcodec_send_packet(adec, nullptr);
            drain(adec, audio, last);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&vdec);
        avcodec_free_context(&adec);
        avformat_close_input(&fc);
        av_freep(&io->buffer);
        avio_context_free(&io);
        return true;
    }

private:
    struct Feed {
        const UdpRecord* record;
        std::size_t next = 0;       // datagram to hand over next
        std::size_t consumed = 0;   // bytes of it already handed over

        std::size_t lastDatagram() const { return next == 0 ? 0 : (consumed ? next : next - 1); }

        static int readPacket(void* opaque, uint8_t* buf, int size)
        {
            auto* f = static_cast<Feed*>(opaque);
            if (f->next >= f->record->datagrams.size())
                return AVERROR_EOF;
            const auto& d = f->record->datagrams[f->next];
            const std::size_t left = d.size - f->consumed;
            const std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(size));
            std::copy_n(f->record->bytes.data() + d.offset + f->consumed, n, buf);
            f->consumed += n;
            if (f->consumed == d.size) {
                ++f->next;
                f->consumed = 0;
            }
            return static_cast<int>(n);
        }
    };

    static AVCodecContext* openDecoder(const AVStream* st)
    {
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec)
            return nullptr;
        AVCodecContext* c = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(c, st->codecpar);
        c->pkt_timebase = st->time_base;
        // Frame threads would hold pictures back: one thread, as a live
        // receiver that shows a picture once it is decoded.
        c->thread_count = 1;
        if (avcodec_open2(c, codec, nullptr) < 0)
            avcodec_free_context(&c);
        return c;
    }

    static void toMono(const AVFrame& f, std::vector<float>& out)
    {
        const int channels = f.ch_layout.nb_channels;
        out.assign(static_cast<std::size_t>(f.nb_samples), 0.0f);
        const auto fmt = static_cast<AVSampleFormat>(f.format);
        const bool planar = av_sample_fmt_is_planar(fmt);
        for (int i = 0; i < f.nb_samples; ++i) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) {
                const int plane = planar ? c : 0;
                const int index = planar ? i : i * channels + c;
                switch (av_get_packed_sample_fmt(fmt)) {
                case AV_SAMPLE_FMT_S16:
                    sum += reinterpret_cast<const int16_t*>(f.extended_data[plane])[index] / 32768.0f;
                    break;
                case AV_SAMPLE_FMT_S32:
                    sum += reinterpret_cast<const int32_t*>(f.extended_data[plane])[index] / 2147483648.0f;
                    break;
                case AV_SAMPLE_FMT_FLT:
                    sum += reinterpret_cast<const float*>(f.extended_data[plane])[index];
                    break;
                case AV_SAMPLE_FMT_DBL:
                    sum += static_cast<float>(reinterpret_cast<const double*>(f.extended_data[plane])[index]);
                    break;
                default:
                    break;
                }
            }
            out[static_cast<std::size_t>(i)] = channels > 0 ? sum / channels : 0.0f;
        }
    }
};

} // namespace tv::bench
