// The answer to an arbitrary request with arbitrary reply lines: the request's first
// line, then each reply line and CR LF, never more than 255 bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "server/answer.h"

// Splits the fuzzer's bytes into reply lines and a request, then holds server::RequestLine and
// server::BuildAnswer against a model made with std::string. The line is checked first because the
// expected answer starts from it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  text::ShortText replyLines[server::ReplyLineCount];
  std::string expected;
  size_t lengths[server::ReplyLineCount];
  // Each length is 0 to 255; once the input runs out, lengths become 0 and texts come out shorter.
  for (size_t& length : lengths) length = input.ConsumeIntegral<uint8_t>();
  for (int i = 0; i < server::ReplyLineCount; ++i) replyLines[i] = text::ShortText(input.ConsumeBytesAsString(lengths[i]));
  // One receive takes at most 200 bytes.
  std::vector<uint8_t> received = input.ConsumeBytes<uint8_t>(server::ReceiveBufferSize);
  const std::string request(received.begin(), received.end());
  const int count = static_cast<int>(received.size());

  text::ShortText line = server::RequestLine(received.data(), count);
  const std::string lineText(line.View());
  // The explicit 3 keeps the NUL in the set; without it the string would end after CR.
  FUZZ_CHECK(lineText.find_first_of(std::string("\n\r\0", 3)) == std::string::npos);
  FUZZ_CHECK(request.compare(0, lineText.size(), lineText) == 0);
  // Without a terminator find_first_of gives npos, so substr takes the whole request.
  FUZZ_CHECK(lineText == request.substr(0, request.find_first_of(std::string("\n\r\0", 3))));

  text::ShortText answer = server::BuildAnswer(received.data(), count, replyLines);
  const std::string answerText(answer.View());
  FUZZ_CHECK(answerText.size() <= 255);
  FUZZ_CHECK(answerText.compare(0, lineText.size(), lineText) == 0);
  expected = lineText;
  for (const text::ShortText& reply : replyLines) expected += std::string(reply.View()) + "\r\n";
  // The cut may fall inside a reply: a 100-byte line and a 200-byte first reply leave 155 bytes of
  // that reply and no CR LF.
  FUZZ_CHECK(answerText == expected.substr(0, 255));
  return 0;
}
