// Replays fuzz inputs without libFuzzer: each file named on the command line,
// or the built-in seeds when there is none.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

// Each seed is a one-byte prefix, 0 before M3U text and 1 before mapping text, followed by the
// text itself.
std::string m3u(const std::string& text) { return std::string(1, '\0') + text; }
std::string mapping(const std::string& text) { return std::string(1, '\1') + text; }

// The third seed passes a length of 12, so the embedded NUL and the text after it stay in the
// string.
const std::string kSeeds[] = {
    m3u("\xEF\xBB\xBF# game\r\ndisk1.xdf\r\n\r\n  sub\\disk2.dim  "),
    m3u("../../a.hds\nC:\\x.xdf\n/abs.hdf\n#c\n\n"),
    m3u(std::string("\0a.xdf\nb.xdf", 12)),
    mapping(""),
    mapping("UP=key:3c,A=mouse_left,LS=mouse_move,,B=key: 5,X=key:+f,Y=key:-1,R3=none,"),
    mapping("A=key:1D,A,=,==,A=key:100,UP=mouse_move,RS=mouse_move,START=mouse_right"),
};

int replay(const std::string& bytes) {
  return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    for (const std::string& seed : kSeeds) replay(seed);
    // The count comes from the array's size, so it follows any seed added.
    std::printf("%zu seeds replayed\n", sizeof kSeeds / sizeof kSeeds[0]);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    // The first file that cannot be opened ends the run with status 1; the files before it have
    // already been replayed.
    std::FILE* f = std::fopen(argv[i], "rb");
    if (!f) {
      std::fprintf(stderr, "Cannot read %s.\n", argv[i]);
      return 1;
    }
    std::string bytes;
    char piece[4096];
    std::size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, f)) > 0) bytes.append(piece, n);
    std::fclose(f);
    replay(bytes);
  }
  return 0;
}
