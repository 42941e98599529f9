// The engine's note of a read that failed inside a set file: a file cut short or unreadable since
// it was opened (its length at the open promised the bytes). A caller that counts or lists reads
// it to tell such a failure from a refusal, and stops rather than going on with counts that fail.
#pragma once

extern "C" {
// The path of the first such file since NOLKClearReadFailure; "" for none.
const char* NOLKReadFailure(void);
void NOLKClearReadFailure(void);
}
