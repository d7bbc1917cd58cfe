// The probe's stream mode against the simulated source over loopback: the pictures
// it writes come in order on a rising host clock, its sound file holds the
// source's tone, and a refused password ends the run.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/camera-user/WavFile.h"
#include "tests/platform/media/TestStreams.h"
#include "tests/common/ProgramFolder.h"
#include "tests/probe/ProbeLines.h"
#include "tests/probe/ProgramRun.h"

namespace {

// The simulated source loops over this many numbered pictures of this size.
constexpr int kSourcePictures = 60;
// A 720p picture; NV12 of it is 1280 * 720 * 3 / 2 = 1382400 bytes.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// An unreadable or missing file yields an empty vector, which the size checks then reject.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ProbeStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = test_common::NewFolder("zuno-probe-stream-");
    ASSERT_FALSE(folder.empty());
    // The source must be started with the same password the Stream runs use.
    source = std::make_unique<CProgramRun>(std::vector<std::string>{ZUNO_SOURCE_PATH, "--password", "secret"});
    // The probe connects to the control port the source announces on its output; empty means it
    // never printed one.
    port = Field(source->Await("control port="), "port");
    ASSERT_FALSE(port.empty()) << source->Output();
  }
  // Removes every file a test wrote, including on failure.
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Streams until `count` pictures are written, however long that takes, with
  // `options` added; the picture lines printed.
  std::vector<std::string> Stream(int count, const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv{ZUNO_PROBE_PATH, "stream",     "--port",     port,
                                  "--password",    "secret",     "--resolution", "720p",
                                  "--out",         folder,       "--pictures", std::to_string(count)};
    argv.insert(argv.end(), options.begin(), options.end());
    CProgramRun probe(argv);
    // Await returns an empty string when no such line comes, so the check fails instead of
    // blocking forever.
    EXPECT_EQ("session stopped", probe.Await("session stopped").substr(0, 15));
    EXPECT_EQ(0, probe.ExitStatus()) << probe.Output();
    output = probe.Output();
    std::vector<std::string> pictures;
    std::istringstream lines(output);
    // Only lines starting with "picture " are kept; audio, statistics and other lines stay in
    // `output`.
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("picture ", 0) == 0) pictures.push_back(line);
    return pictures;
  }

  std::string folder;
  std::unique_ptr<CProgramRun> source;
  std::string port;
  std::string output;
};

TEST_F(ProbeStreamTest, WritesEveryPictureInOrderOnTheHostClockAndTheTone) {
  // Fewer pictures than the source's 60-picture loop, so no number repeats.
  const std::vector<std::string> pictures = Stream(45);
  ASSERT_GE(pictures.size(), 45u) << output;
  int previousNumber = -1;
  long long previousHost = 0, previousMedia = -1;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const std::string& line = pictures[i];
    // n equal to the index means no picture line was skipped or reordered.
    EXPECT_EQ(std::to_string(i), Field(line, "n"));
    ASSERT_EQ(std::to_string(kWidth), Field(line, "width")) << line;
    ASSERT_EQ(std::to_string(kHeight), Field(line, "height")) << line;
    const std::vector<uint8_t> nv12 = ReadFile(folder + "/" + Field(line, "file"));
    ASSERT_EQ(size_t(kWidth * kHeight * 3 / 2), nv12.size()) << line;
    const int number = testing_media::ReadFrameNumber(nv12.data(), kWidth, kWidth, kHeight);
    // The source wraps, so after 59 comes 0.
    if (previousNumber >= 0) { EXPECT_EQ((previousNumber + 1) % kSourcePictures, number) << line; }
    previousNumber = number;
    const long long host = std::stoll(Field(line, "host_ns"));
    const long long media = std::stoll(Field(line, "media_time"));
    // Both clocks must rise strictly from one picture to the next.
    EXPECT_GT(host, previousHost) << line;
    EXPECT_GT(media, previousMedia) << line;
    previousHost = host;
    previousMedia = media;
  }
  EXPECT_NE(std::string::npos, output.find("statistics video\n  codec_type=H264\n")) << output;

  // The sound: 32-bit float stereo at 48 kHz, the source's 1 kHz tone.
  const std::vector<float> samples = camera_user::ReadWav((folder + "/audio.wav").c_str());
  // 2 * 48000 / 2 = 48000 floats, which is 24000 stereo frames, or half a second at 48 kHz.
  ASSERT_GE(samples.size(), 2u * 48000 / 2) << "half a second at least";
  size_t rising = 0, frames = 0;
  // Starts 4800 frames in, skipping the first tenth of a second. It steps over interleaved pairs,
  // so only the left channel is read, and counts upward zero crossings.
  for (size_t i = 2 * 4800 + 2; i < samples.size(); i += 2, ++frames)
    rising += (samples[i - 2] < 0 && samples[i] >= 0) ? 1 : 0;
  // Crossings per frame times the sample rate gives the frequency: 500 crossings in 24000 frames
  // gives 1000 Hz. A tone within 15 Hz of that passes.
  EXPECT_NEAR(double(rising) * 48000.0 / double(frames), 1000.0, 15.0);
}

TEST_F(ProbeStreamTest, WritesEveryNthPictureAsPng) {
  // With 21 pictures, PNGs are written for pictures 0, 10 and 20 only.
  const std::vector<std::string> pictures = Stream(21, {"--png-every", "10"});
  ASSERT_GE(pictures.size(), 21u) << output;
  int previousNumber = -1;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const std::string file = Field(pictures[i], "file");
    if (i % 10 != 0) {
      // Pictures between the PNGs get a line but no file field.
      EXPECT_EQ("", file) << pictures[i];
      continue;
    }
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(folder + "/" + file), "PNG")) << pictures[i];
    ASSERT_EQ(QSize(kWidth, kHeight), image.size());
    // The picture number is read from grey levels, so the PNG's colour is reduced to one 8-bit
    // channel first.
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // The row stride is passed as the image's bytesPerLine, which may exceed its width.
    const int number = testing_media::ReadFrameNumber(gray.constBits(), size_t(gray.bytesPerLine()), kWidth, kHeight);
    // Consecutive PNGs are ten source pictures apart, modulo the 60-picture loop.
    if (previousNumber >= 0) { EXPECT_EQ((previousNumber + 10) % kSourcePictures, number) << pictures[i]; }
    previousNumber = number;
  }
}

TEST_F(ProbeStreamTest, RefusedPasswordEndsTheRun) {
  // A password the source was not started with.
  CProgramRun probe({ZUNO_PROBE_PATH, "stream", "--port", port, "--password", "guess", "--out", folder});
  EXPECT_EQ("authorize code=2 text=\"Incorrect password\"", probe.Await("authorize"));
  EXPECT_EQ(1, probe.ExitStatus()) << probe.Output();
  // After the program has ended, Await finds no further line and returns empty, so no picture was
  // ever printed.
  EXPECT_EQ("", probe.Await("picture"));
}

}  // namespace
