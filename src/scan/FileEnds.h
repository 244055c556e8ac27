#pragma once
// Where a carved file really ends, read from its own structure: one small rule per format, each
// over the bytes of the candidate file as they lie on the medium. A rule walks the format's
// structure (markers, chunks, boxes, elements, frames, directories) from the file's first byte
// and either finds the end with the structure consistent on the way (Whole), meets bytes that
// cannot belong to the format (Damaged), or runs out of bytes before an end (NotFound: the
// file is longer than the bytes it may take, or it ends in a way its format cannot tell).
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "storage/BlockSource.h"

namespace orvanta {

// The bytes of one candidate file: offset 0 is its first byte; nothing at or past the limit is
// ever read (the limit is the type's maximum size or the end of the scan range).
class FileBytes {
 public:
  // Reads through `source` from byte `base` on. A stop request makes every later read fail, so
  // that a rule walking a long file ends soon (with NotFound).
  FileBytes(BlockSource& source, std::uint64_t base, std::uint64_t limit,
            std::stop_token stop = {});

  std::uint64_t Limit() const { return limit_; }
  // The bytes [offset, offset + length) when they all lie below the limit and could be read;
  // an empty span otherwise. length is at most kMaxGet.
  ByteSpan Get(std::uint64_t offset, std::size_t length);
  // As many bytes from offset as lie below the limit, at most kMaxGet, at least one unless
  // offset is at or past the limit (or the read failed).
  ByteSpan GetSome(std::uint64_t offset);
  // True when a read of the source failed (the rule then cannot tell where the file ends).
  bool ReadFailed() const { return readFailed_; }
  bool Stopped() const { return stopped_; }

  static constexpr std::size_t kMaxGet = 64 * 1024;

 private:
  bool Load(std::uint64_t offset);

  BlockSource& source_;
  std::uint64_t base_;
  std::uint64_t limit_;
  std::vector<std::uint8_t> window_;
  std::uint64_t windowStart_ = 0;
  std::size_t windowLength_ = 0;
  bool readFailed_ = false;
  bool stopped_ = false;
  std::stop_token stop_;
};

enum class EndCheck {
  Whole,     // the end was found and the structure up to it is consistent
  Damaged,   // the structure is broken: the bytes are not (all) the file's
  NotFound,  // no end within the limit; today's end rule applies, the file is not verified
};
std::string_view EndCheckText(EndCheck check);  // "whole", "damaged", "not verified"

struct FileEnd {
  EndCheck check = EndCheck::NotFound;
  std::uint64_t length = 0;  // Whole: the file's exact length in bytes
  std::string reason;        // Damaged / NotFound: what was met, and where
};

enum class EndRule {
  None,
  Jpeg,
  Png,
  Gif,
  Bmp,
  Tiff,
  Riff,
  IsoMedia,
  Ebml,
  Mp3,
  Pdf,
  Zip,
  Sqlite,
  Psd,
  Ivf,
  Asf,
  Ogg,
  Flv,
  Iff,
  Midi,
  Tar,
  Jp2,
  Voc,
  MpegPs,
  Xml,
  Rtf,
  Pem,
  ICalendar,
  VCard,
  Bzip2,
  Zstd,
  Xz,
  RealMedia,
  Y4m,
  Au,
  Gzip
};
constexpr EndRule kLastEndRule = EndRule::Gzip;

// The rule for a type label (extension without its dot, any case); None when the format has no
// rule here.
EndRule EndRuleFor(std::string_view typeLabel);
FileEnd FindFileEnd(EndRule rule, FileBytes& bytes);

FileEnd JpegEnd(FileBytes& bytes);
FileEnd PngEnd(FileBytes& bytes);
FileEnd GifEnd(FileBytes& bytes);
FileEnd BmpEnd(FileBytes& bytes);
FileEnd TiffEnd(FileBytes& bytes);      // TIFF, BigTIFF and TIFF-based RAW (CR2, NEF, ARW, DNG)
FileEnd RiffEnd(FileBytes& bytes);      // WebP, AVI (with its AVIX extensions), WAV
FileEnd IsoMediaEnd(FileBytes& bytes);  // MP4, MOV, 3GP, M4A, HEIC, AVIF: top-level box walk
FileEnd EbmlEnd(FileBytes& bytes);      // Matroska, WebM
FileEnd Mp3End(FileBytes& bytes);
FileEnd PdfEnd(FileBytes& bytes);
FileEnd ZipEnd(FileBytes& bytes);  // ZIP and the formats built on it (Office, OpenDocument, EPUB)
FileEnd SqliteEnd(FileBytes& bytes);
FileEnd PsdEnd(FileBytes& bytes);  // Photoshop PSD and PSB with raw or RLE image data
FileEnd IvfEnd(FileBytes& bytes);  // IVF (VP8, VP9, AV1 frames)
FileEnd AsfEnd(FileBytes& bytes);  // ASF: WMA, WMV
FileEnd OggEnd(FileBytes& bytes);  // Ogg: Vorbis, Opus, Theora, FLAC in Ogg
FileEnd FlvEnd(FileBytes& bytes);
FileEnd IffEnd(FileBytes& bytes);  // AIFF, AIFF-C
FileEnd MidiEnd(FileBytes& bytes);
FileEnd TarEnd(FileBytes& bytes);
FileEnd Jp2End(FileBytes& bytes);     // JPEG 2000 (JP2, JPX): box walk up to the codestream box
FileEnd VocEnd(FileBytes& bytes);     // Creative Voice: blocks up to the terminator
FileEnd MpegPsEnd(FileBytes& bytes);  // MPEG-1/2 program stream: packs up to the end code
FileEnd XmlEnd(FileBytes& bytes);     // XML, SVG: up to the root element's end tag
FileEnd RtfEnd(FileBytes& bytes);     // RTF: up to the brace that closes the first group
FileEnd PemEnd(FileBytes& bytes);     // PEM: BEGIN and END lines, several blocks in a row
FileEnd ICalendarEnd(FileBytes& bytes);
FileEnd VCardEnd(FileBytes& bytes);  // vCard: one card or several in a row
FileEnd Bzip2End(FileBytes& bytes);  // bzip2: block and end-of-stream magics, stream CRC checked
FileEnd ZstdEnd(FileBytes& bytes);   // Zstandard: frames walked by their block headers
FileEnd XzEnd(FileBytes& bytes);     // xz: stream footer, index and block sizes agreeing
FileEnd RealMediaEnd(FileBytes& bytes);
FileEnd Y4mEnd(FileBytes& bytes);   // YUV4MPEG2: frames sized by the header's picture size
FileEnd AuEnd(FileBytes& bytes);    // Sun/NeXT audio: header offset plus data size
FileEnd GzipEnd(FileBytes& bytes);  // gzip: members, deflate blocks walked, trailer size checked

}  // namespace orvanta
