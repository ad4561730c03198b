// How a case's process answers the validator. The parent makes a secret for each case and
// briefs the case's process with it on the answer channel (child_process.h); the process
// answers on that channel with one record: the mark, the secret, the verdict's word and
// its text, on one line ended by a line end. An answer counts only whole, alone on the
// channel and with its case's secret, so that nothing the module prints or writes there
// passes for a verdict.
//
// The parent's side: any thread. The child's side: the main thread of the case's process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mirelda::validate {

// What a case's process answers its parent, on the answer channel alone.
struct CaseAnswer {
  enum Kind {
    Pass,
    Fail,  // `text`: what the module did instead of the rule
    Crash, // `text`: what ended the case (an exception the module let out)
    Error  // `text`: the validator's own trouble, which says nothing of the module
  } kind = Fail;
  std::string text;
};

// The parent's side.

// A case's secret: 32 hexadecimal digits from the system's random source, new for each
// case, known only to the validator and that case's process. False when the system gave
// no random bytes.
bool NewSecret(std::string &secret);

// What a case's channel says once its process has exited by itself with `exitCode`.
enum class ChannelReading {
  Answered, // exit status 0, and the channel holds exactly one record with the secret: `answer`
  Forged,   // the channel holds anything else: what the validator did not write there
  Silent    // the channel holds nothing
};
ChannelReading ReadChannel(const std::string &channel, int64_t exitCode, const std::string &secret,
                           CaseAnswer &answer);

// The case's process's side, once each and in this order but for AnswerFailOnWrite.

// First, before the module is loaded: takes the channel `option` (the answer channel
// option's value) names and the secret its parent briefs it with. False when there is no
// such channel. An empty `option` (a case run by hand) answers on the standard output,
// with no secret.
bool TakeAnswerChannel(const std::string &option);

// Until DisarmWriteReport(slot) (child_process.h), a write into [start, start + bytes)
// ends the process with a Fail answer: `textBefore`, the written byte's distance from
// `start` and `textAfter`. The record is made here, whole but for that number, for the
// fault handler to write as it is.
void AnswerFailOnWrite(int slot, const void *start, size_t bytes, const std::string &textBefore,
                       const std::string &textAfter);

// The case's answer, written whole to the channel.
void SendAnswer(const CaseAnswer &answer);

} // namespace mirelda::validate
