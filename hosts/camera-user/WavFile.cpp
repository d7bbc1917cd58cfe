/*
 * Writes and reads one fixed WAV layout: a 44-byte header followed by interleaved stereo 32-bit
 * float frames at 48 kHz. CWavWriter writes a header with zero sizes when the file opens, appends
 * raw frames, and on destruction seeks back and rewrites the header with the final sizes. ReadWav
 * accepts only a file whose header matches this exact layout.
 */
#include "hosts/camera-user/WavFile.h"

#include <cstring>

#include "base/ByteReader.h"

namespace camera_user {

namespace {

constexpr uint16_t kFloatFormat = 3;
constexpr uint16_t kChannels = 2;
constexpr uint32_t kRate = 48000;
constexpr uint16_t kBits = 32;
// 2 channels × 32 bits / 8 = 8 bytes per frame.
constexpr uint32_t kFrameBytes = kChannels * kBits / 8;
constexpr uint32_t kHeaderBytes = 44;
// The largest frame count whose RIFF size still fits in 32 bits: (4294967295 − 44) / 8 = 536870906
// frames.
constexpr uint64_t kMaxFrames = (UINT32_MAX - kHeaderBytes) / kFrameBytes;

// Writes the low `bytes` bytes of value, least significant first (little-endian).
void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

bool Tag(base::CByteReader& r, const char* tag) {
  const uint8_t* p = r.Take(4);
  return p && std::memcmp(p, tag, 4) == 0;
}

}  // namespace

CWavWriter::CWavWriter(const char* path) : m_File(std::fopen(path, "wb")) {
  if (m_File) WriteHeader();
}

CWavWriter::~CWavWriter() {
  if (!m_File) return;
  std::fseek(m_File, 0, SEEK_SET);
  WriteHeader();
  std::fclose(m_File);
}

void CWavWriter::WriteHeader() {
  // Append keeps m_Frames at or below kMaxFrames, so this product fits in 32 bits.
  const uint32_t data = static_cast<uint32_t>(m_Frames * kFrameBytes);
  std::vector<uint8_t> h;
  PutTag(h, "RIFF");
  PutLE(h, kHeaderBytes - 8 + data, 4);
  PutTag(h, "WAVE");
  PutTag(h, "fmt ");
  PutLE(h, 16, 4);
  PutLE(h, kFloatFormat, 2);
  PutLE(h, kChannels, 2);
  PutLE(h, kRate, 4);
  PutLE(h, kRate * kFrameBytes, 4);
  PutLE(h, kFrameBytes, 2);
  PutLE(h, kBits, 2);
  PutTag(h, "data");
  PutLE(h, data, 4);
  std::fwrite(h.data(), 1, h.size(), m_File);
  std::fflush(m_File);
}

void CWavWriter::Append(const float* frames, size_t count) {
  // A batch that would pass kMaxFrames is dropped whole. m_Frames counts only the frames fwrite
  // reports as written, so the header later matches the file.
  if (!m_File || m_Frames + count > kMaxFrames) return;  // a WAV file holds no more
  m_Frames += std::fwrite(frames, kFrameBytes, count, m_File);
}

std::vector<float> ReadWav(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return {};
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  base::CByteReader r(bytes.data(), bytes.size());
  if (!Tag(r, "RIFF")) return {};
  // The RIFF size field is skipped and not checked.
  r.U32LE();
  if (!Tag(r, "WAVE") || !Tag(r, "fmt ") || r.U32LE() != 16 || r.U16LE() != kFloatFormat || r.U16LE() != kChannels ||
      r.U32LE() != kRate)
    return {};
  // The byte rate field is skipped and not checked.
  r.U32LE();
  if (r.U16LE() != kFrameBytes || r.U16LE() != kBits || !Tag(r, "data")) return {};
  const uint32_t size = r.U32LE();
  // Takes the data size rounded down to whole frames; for example, a size of 20 takes 16 bytes.
  const uint8_t* data = r.Take(size - size % kFrameBytes);
  if (!r.ok() || !data) return {};
  std::vector<float> samples(size / sizeof(float));
  std::memcpy(samples.data(), data, samples.size() * sizeof(float));
  return samples;
}

}  // namespace camera_user
