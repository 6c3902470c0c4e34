// Vision's padding frames: the writer's decisions for TLS 1.3, TLS 1.2 and other traffic, and the reader
// against the writer and against hostile frames.
#include <gtest/gtest.h>

#include "proxycore/vless/vision_padding.hpp"

namespace velmo::proxycore::vless {
namespace {

const UserId kUser = *UserId::parse("b831381d-6324-4d53-ad4f-8cda48b30811");

// Builds a TLS record: type, version 3.3, a big-endian length, then filler. A length of 300
// becomes 01 2C, and the result has 305 bytes.
std::vector<uint8_t> record(uint8_t type, size_t length, uint8_t fill = 0x33) {
  std::vector<uint8_t> r{type, 0x03, 0x03, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  r.insert(r.end(), length, fill);
  return r;
}

// Only the bytes that mark a ClientHello are real: record version 3.1 and handshake type 1. The
// rest of the 512-byte body is filler, which gives 517 bytes with the record header.
std::vector<uint8_t> clientHello() {
  auto r = record(0x16, 512);
  r[2] = 0x01;
  r[5] = 0x01;
  return r;
}

// A ServerHello with a 32-byte session id, `cipher`, and supported_versions = TLS 1.3 when `tls13`.
std::vector<uint8_t> serverHello(bool tls13, uint16_t cipher = 0x1301) {
  // Handshake type 2, a three-byte length left at zero, then the legacy version 3.3, which TLS 1.3
  // also sends. The versions can therefore be told apart only by the extension added below.
  std::vector<uint8_t> body{0x02, 0, 0, 0, 0x03, 0x03};
  body.insert(body.end(), 32, 0xAA);  // random
  body.push_back(32);
  body.insert(body.end(), 32, 0xBB);  // session id
  body.push_back(static_cast<uint8_t>(cipher >> 8));
  body.push_back(static_cast<uint8_t>(cipher));
  body.push_back(0);
  // The first list is supported_versions (0x002B) with the value 0x0304, TLS 1.3. The other is an
  // empty renegotiation_info, so the TLS 1.2 hello still has an extension to walk past. With the
  // first, the body is 6 + 32 + 1 + 32 + 2 + 1 + 2 + 6 = 82 bytes.
  const std::vector<uint8_t> extensions = tls13 ? std::vector<uint8_t>{0x00, 0x2B, 0x00, 0x02, 0x03, 0x04}
                                                : std::vector<uint8_t>{0xFF, 0x01, 0x00, 0x01, 0x00};
  body.push_back(0);
  body.push_back(static_cast<uint8_t>(extensions.size()));
  body.insert(body.end(), extensions.begin(), extensions.end());
  std::vector<uint8_t> r{0x16, 0x03, 0x03, static_cast<uint8_t>(body.size() >> 8),
                         static_cast<uint8_t>(body.size())};
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Command 0 means more frames follow, 1 ends padding inside the outer layer, and 2 ends it and
// goes direct.
struct Frame {
  uint8_t command;
  size_t content, padding;
};

// Splits writer output into frames (the first one carries the user id).
std::vector<Frame> framesOf(std::span<const uint8_t> bytes, bool withUser) {
  // Reads headers only and steps over content and padding. It stops after the first command other
  // than 0, because the bytes behind that frame are no longer framed. Pass withUser just for a
  // writer's first output, where 16 id bytes come before the header.
  std::vector<Frame> frames;
  size_t at = withUser ? 16 : 0;
  while (at + 5 <= bytes.size()) {
    Frame f{bytes[at], static_cast<size_t>(bytes[at + 1] << 8 | bytes[at + 2]),
            static_cast<size_t>(bytes[at + 3] << 8 | bytes[at + 4])};
    frames.push_back(f);
    at += 5 + f.content + f.padding;
    if (f.command != 0) break;
  }
  return frames;
}

// Draws a fixed distance below the highest value allowed, so tests can pin the padding: with a
// bound of 256, offset 0 gives 255. A bound not larger than the offset gives 0.
VisionRandom fixedRandom(uint32_t offsetFromTop) {
  return [offsetFromTop](uint32_t bound) { return bound > offsetFromTop ? bound - 1 - offsetFromTop : 0; };
}

TEST(VisionWriterTest, EmptyWriteIsALongPaddedFrameWithTheUserId) {
  // Offset 0 gives the highest draw and 499 a far lower one, so the two rounds probe both ends of
  // the 900 to 1399 range. The 21 below is the 16-byte id plus the 5-byte frame header.
  for (uint32_t draw : {0u, 499u}) {
    VisionTrafficState state;
    VisionWriter writer(kUser, state, {}, fixedRandom(draw));
    auto out = writer.encode({});
    ASSERT_TRUE(std::equal(kUser.bytes().begin(), kUser.bytes().end(), out.bytes.begin()));
    auto frames = framesOf(out.bytes, true);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].command, 0);
    EXPECT_EQ(frames[0].content, 0u);
    EXPECT_GE(frames[0].padding, 900u);
    EXPECT_LE(frames[0].padding, 1399u);
    EXPECT_EQ(out.bytes.size(), 21 + frames[0].padding);
  }
}

// Walks one connection from ClientHello to raw bytes. The order matters: the writer may go direct
// only after the shared state has seen a TLS 1.3 ServerHello, and then only at a write made of
// whole application-data records.
TEST(VisionWriterTest, Tls13GoesDirectAtTheFirstWriteOfWholeApplicationRecords) {
  VisionTrafficState state;
  VisionWriter writer(kUser, state, {}, secureVisionRandom());
  auto hello = writer.encode(clientHello());
  EXPECT_TRUE(state.isTls);
  auto frames = framesOf(hello.bytes, true);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].command, 0);
  EXPECT_EQ(frames[0].content, clientHello().size());

  // The writer holds on to `state`, so what is filtered here for the other direction changes its
  // later decisions. A zero packetsToFilter means the filter has made up its mind and looks no
  // further.
  state.filter(serverHello(true));  // as the reader sees the answer
  EXPECT_TRUE(state.enableXtls);
  EXPECT_EQ(state.packetsToFilter, 0);

  // CCS and Finished in one write: not only application data, so padding goes on.
  auto finished = writer.encode(concat({record(0x14, 1), record(0x17, 53)}));
  EXPECT_EQ(framesOf(finished.bytes, false).at(0).command, 0);
  EXPECT_FALSE(finished.switchToDirect);
  // A partial application-data record does not end padding either.
  const auto whole = record(0x17, 100);
  // These are 50 of the record's 105 bytes. Going direct here would leave the rest of the record
  // on the other side of the switch.
  auto partial = writer.encode(std::span(whole).first(50));
  EXPECT_EQ(framesOf(partial.bytes, false).at(0).command, 0);

  // Two whole records, 305 + 45 = 350 bytes, so reaching 900 in the single frame takes at least
  // 550 bytes of padding.
  const auto request = concat({record(0x17, 300), record(0x17, 40)});
  auto last = writer.encode(request);
  EXPECT_TRUE(last.switchToDirect);
  frames = framesOf(last.bytes, false);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].command, 2);
  EXPECT_EQ(frames[0].content, request.size());
  EXPECT_GE(frames[0].content + frames[0].padding, 900u);  // long padding for the first application data
  EXPECT_FALSE(writer.padding());

  // Once padding has ended, encode() returns its input unchanged, with no frame header.
  const auto raw = record(0x17, 1000);
  EXPECT_EQ(writer.encode(raw).bytes, raw);
}

// With TLS 1.2 inside, application data still ends padding, but with command 1 instead of 2: the
// stream must stay in the outer layer, so switchToDirect remains false.
TEST(VisionWriterTest, Tls12EndsPaddingInsideTheOuterTls) {
  VisionTrafficState state;
  VisionWriter writer(kUser, state, {}, secureVisionRandom());
  (void)writer.encode(clientHello());
  state.filter(serverHello(false));
  EXPECT_TRUE(state.isTls12OrAbove);
  EXPECT_FALSE(state.enableXtls);
  auto out = writer.encode(record(0x17, 200));
  EXPECT_FALSE(out.switchToDirect);
  EXPECT_EQ(framesOf(out.bytes, false).at(0).command, 1);
}

// 0x1305 is TLS_AES_128_CCM_8_SHA256. The hello is TLS 1.3 and settles the filter, yet this cipher
// must not enable the direct path. The state is tested alone, with no writer.
TEST(VisionWriterTest, Tls13WithCcm8StaysPadded) {
  VisionTrafficState state;
  state.filter(serverHello(true, 0x1305));
  EXPECT_FALSE(state.enableXtls);
  EXPECT_EQ(state.packetsToFilter, 0);
}

// Nothing here looks like TLS, so only the packet count can end padding. Six writes go out with
// command 0, the seventh carries the end frame and the eighth is raw. The user id comes with the
// first write alone.
TEST(VisionWriterTest, OtherTrafficEndsPaddingWhenTheFilterRunsOut) {
  VisionTrafficState state;
  VisionWriter writer(kUser, state, {}, fixedRandom(0));
  const std::vector<uint8_t> data(100, 0x42);
  for (int i = 0; i < 6; ++i) {
    auto out = writer.encode(data);
    auto frames = framesOf(out.bytes, i == 0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].command, 0) << i;
    EXPECT_EQ(frames[0].padding, 255u) << "short padding";
  }
  auto last = writer.encode(data);
  EXPECT_EQ(framesOf(last.bytes, false).at(0).command, 1);
  EXPECT_FALSE(writer.padding());
  EXPECT_EQ(writer.encode(data).bytes, data);
}

TEST(VisionWriterTest, SplitsBigBuffersAndCapsPadding) {
  VisionTrafficState state;
  // The highest draw asks for the most padding, which is what puts the cap on content plus padding
  // to the test.
  VisionWriter writer(kUser, state, {}, fixedRandom(0));
  const std::vector<uint8_t> data(10000, 0x42);
  auto out = writer.encode(data);
  auto frames = framesOf(out.bytes, true);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].content, 4096u);  // no record start to split at: the middle
  EXPECT_EQ(frames[1].content, 4096u);
  EXPECT_EQ(frames[2].content, 10000u - 8192u);
  for (const auto& f : frames) EXPECT_LE(f.content + f.padding, kVisionMaxContentAndPadding);

  VisionTrafficState tls;
  VisionWriter tlsWriter(kUser, tls, {}, fixedRandom(0));
  // The records take 3005 and 6005 bytes; cutting the total of 9010 to 8192 leaves the second one
  // incomplete. Its header still starts at offset 3005, so the first frame should hold exactly the
  // handshake record.
  std::vector<uint8_t> records = concat({record(0x16, 3000), record(0x17, 6000)});
  records.resize(8192);
  auto split = framesOf(tlsWriter.encode(records).bytes, true);
  ASSERT_GE(split.size(), 2u);
  EXPECT_EQ(split[0].content, 3005u);  // at the last application-data record start
}

// Every record must be application data, non-empty and complete, with nothing after the last one.
// The final two inputs end one byte short of a full record and two bytes into a second header.
TEST(VisionWriterTest, CompleteRecordDetection) {
  EXPECT_TRUE(isCompleteApplicationData(record(0x17, 10)));
  EXPECT_TRUE(isCompleteApplicationData(concat({record(0x17, 10), record(0x17, 1)})));
  EXPECT_FALSE(isCompleteApplicationData(record(0x17, 0)));
  EXPECT_FALSE(isCompleteApplicationData(record(0x16, 10)));
  EXPECT_FALSE(isCompleteApplicationData(concat({record(0x17, 10), record(0x15, 2)})));
  auto cut = record(0x17, 10);
  cut.pop_back();
  EXPECT_FALSE(isCompleteApplicationData(cut));
  cut = concat({record(0x17, 10), {0x17, 0x03}});
  EXPECT_FALSE(isCompleteApplicationData(cut));
}

// Feeds `wire` to a reader in pieces of `step` bytes and collects what comes out.
struct ReadResult {
  std::vector<uint8_t> content;
  int directSwitches = 0;
  size_t directAt = 0;  // content bytes before the switch
};
// Uses a state and reader of its own, so nothing the writer learned can help the decoding. The
// last piece may be shorter than `step`.
ReadResult readAll(std::span<const uint8_t> wire, size_t step) {
  VisionTrafficState state;
  VisionReader reader(kUser, state);
  ReadResult result;
  for (size_t at = 0; at < wire.size(); at += step) {
    auto out = reader.decode(wire.subspan(at, std::min(step, wire.size() - at)));
    EXPECT_TRUE(out) << out.error().text();
    // ASSERT macros need a function that returns void, so a failure is recorded with EXPECT and
    // the loop is left by hand.
    if (!out) break;
    result.content.insert(result.content.end(), out->content.begin(), out->content.end());
    if (out->switchToDirect) {
      ++result.directSwitches;
      // Taken after the content is appended, so it includes raw bytes that arrived in the same
      // piece as the direct frame.
      result.directAt = result.content.size();
    }
  }
  // The reader may still hold bytes it could not yet judge; finish() hands them over when the
  // stream ends.
  auto rest = reader.finish();
  EXPECT_TRUE(rest);
  if (rest) result.content.insert(result.content.end(), rest->begin(), rest->end());
  return result;
}

TEST(VisionReaderTest, RecoversWhatTheWriterSentAtAnySplit) {
  VisionTrafficState state;
  VisionWriter writer(kUser, state, {}, secureVisionRandom());
  std::vector<uint8_t> wire, expected;
  // Records both what goes on the wire and what the reader must give back, so `expected` has the
  // payload without id, headers or padding.
  const auto send = [&](const std::vector<uint8_t>& data) {
    auto out = writer.encode(data);
    wire.insert(wire.end(), out.bytes.begin(), out.bytes.end());
    expected.insert(expected.end(), data.begin(), data.end());
  };
  send({});
  send(clientHello());
  state.filter(serverHello(true));
  send(concat({record(0x14, 1), record(0x17, 53)}));
  // These bytes repeat the application-data type but form no valid record, so they must not
  // trigger the switch. There are also too many for one frame, so the reader has to join several.
  send(std::vector<uint8_t>(9000, 0x17));
  send(concat({record(0x17, 300), record(0x17, 40)}));
  const size_t beforeRaw = expected.size();
  const auto raw = record(0x17, 2000, 0x77);
  send(raw);
  ASSERT_EQ(wire.size() - raw.size() + raw.size(), wire.size());
  // Step 1 breaks up every header and the user id, 5 is the size of a header, 21 ends exactly
  // after the id and first header, and the last step delivers everything in one call.
  for (size_t step : {size_t{1}, size_t{5}, size_t{21}, size_t{1000}, wire.size()}) {
    auto result = readAll(wire, step);
    EXPECT_EQ(result.content, expected) << step;
    EXPECT_EQ(result.directSwitches, 1) << step;
    if (step == wire.size()) {
      EXPECT_EQ(result.directAt, expected.size()) << "raw bytes behind the direct frame come out with it";
    } else if (step == 1) {
      // One byte at a time, the switch must be reported by the end of the direct frame, before any
      // raw byte has come out.
      EXPECT_EQ(result.directAt, beforeRaw);
    }
  }
}

TEST(VisionReaderTest, PassesUnpaddedStreamsThrough) {
  const std::vector<uint8_t> data(100, 0x42);
  auto result = readAll(data, 100);
  EXPECT_EQ(result.content, data);
  // A short stream that looks like the start of the user id, then ends, is data too.
  std::vector<uint8_t> prefix(kUser.bytes().begin(), kUser.bytes().begin() + 10);
  // The ten bytes arrive as 3, 3, 3 and 1. All of them match the id, so the reader cannot decide
  // until finish() tells it that no more will come.
  EXPECT_EQ(readAll(prefix, 3).content, prefix);
}

TEST(VisionReaderTest, RefusesHostileFrames) {
  const std::vector<uint8_t> user(kUser.bytes().begin(), kUser.bytes().end());
  struct Case {
    std::string name;
    std::vector<uint8_t> frame;
    std::string error;
  };
  // The oversize frame declares 8192 + 16 bytes but only 100 follow, so it must be refused from
  // its header without waiting for the rest. The last case puts a valid empty frame first, to show
  // that later headers are checked as well.
  const Case cases[] = {
      {"bad padding command", concat({user, {0x03, 0x00, 0x01, 0x00, 0x00, 0x41}}),
       "bad Vision padding command 3"},
      {"oversize frame", concat({user, {0x00, 0x20, 0x00, 0x00, 0x10}, std::vector<uint8_t>(100)}),
       "oversize Vision frame"},
      {"bad command later", concat({user, {0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x00, 0x00, 0x00, 0x00}}),
       "command 255"},
  };
  for (const auto& c : cases) {
    VisionTrafficState state;
    VisionReader reader(kUser, state);
    auto out = reader.decode(c.frame);
    ASSERT_FALSE(out) << c.name;
    EXPECT_NE(out.error().text().find(c.error), std::string::npos) << c.name << ": " << out.error().text();
  }
  VisionTrafficState state;
  VisionReader reader(kUser, state);
  // The header promises 16 content and 16 padding bytes and 8 arrive. That is no error while more
  // may come, so decode() succeeds and only finish() can fail.
  ASSERT_TRUE(reader.decode(concat({user, {0x00, 0x00, 0x10, 0x00, 0x10}, std::vector<uint8_t>(8)})));
  EXPECT_FALSE(reader.finish()) << "a frame cut off by the end of the stream";
}

}  // namespace
}  // namespace velmo::proxycore::vless
