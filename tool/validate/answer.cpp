#include "answer.h"

#include "child_process.h"

namespace mirelda::validate {
namespace {

// An answer's line: the mark, the case's secret, the verdict and its text.
constexpr char kAnswerMark[] = "#mirelda-validate-answer ";
const char *const kAnswerWords[] = {"PASS", "FAIL", "CRASH", "ERROR"};

// The secret this case's process answers with, from its briefing.
std::string g_secret;

// A verdict's text on the record's one line.
std::string OneLine(const std::string &text) {
  std::string line;
  for (char c : text) line += c == '\n' || c == '\r' ? ' ' : c;
  return line;
}

// The record up to the verdict's text.
std::string RecordHead(CaseAnswer::Kind kind) { return kAnswerMark + g_secret + " " + kAnswerWords[kind]; }

// True, with `answer`, when `channel` holds exactly one answer record carrying `secret`
// and nothing else.
bool ParseCaseAnswer(const std::string &channel, const std::string &secret, CaseAnswer &answer) {
  const std::string head = kAnswerMark + secret + " ";
  if (secret.empty() || channel.size() <= head.size() || channel.compare(0, head.size(), head) != 0 ||
      channel.find('\n') != channel.size() - 1)
    return false;
  const std::string rest = channel.substr(head.size(), channel.size() - 1 - head.size());
  for (int kind = CaseAnswer::Pass; kind <= CaseAnswer::Error; ++kind) {
    const std::string word = kAnswerWords[kind];
    if (rest.compare(0, word.size(), word) != 0) continue;
    if (kind == CaseAnswer::Pass) {
      if (rest != word) return false;
      answer = {CaseAnswer::Pass, ""};
      return true;
    }
    if (rest.size() < word.size() + 2 || rest[word.size()] != ' ') return false;
    answer = {static_cast<CaseAnswer::Kind>(kind), rest.substr(word.size() + 1)};
    return true;
  }
  return false;
}

} // namespace

bool NewSecret(std::string &secret) {
  uint8_t bytes[16];
  if (!RandomBytes(bytes, sizeof(bytes))) return false;
  static const char hex[] = "0123456789abcdef";
  secret.clear();
  for (uint8_t byte : bytes) {
    secret += hex[byte >> 4];
    secret += hex[byte & 15];
  }
  return true;
}

ChannelReading ReadChannel(const std::string &channel, int64_t exitCode, const std::string &secret,
                           CaseAnswer &answer) {
  if (exitCode == 0 && ParseCaseAnswer(channel, secret, answer)) return ChannelReading::Answered;
  return channel.empty() ? ChannelReading::Silent : ChannelReading::Forged;
}

bool TakeAnswerChannel(const std::string &option) { return OpenAnswerChannel(option, g_secret); }

void AnswerFailOnWrite(int slot, const void *start, size_t bytes, const std::string &textBefore,
                       const std::string &textAfter) {
  ArmWriteReport(slot, start, bytes, RecordHead(CaseAnswer::Fail) + " " + OneLine(textBefore),
                 OneLine(textAfter) + "\n");
}

void SendAnswer(const CaseAnswer &answer) {
  std::string record = RecordHead(answer.kind);
  if (answer.kind != CaseAnswer::Pass) record += " " + OneLine(answer.text);
  WriteAnswer(record + "\n");
}

} // namespace mirelda::validate
