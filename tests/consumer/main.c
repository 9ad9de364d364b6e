/* A host of the installed library: creates an engine, tokenizes a short text and frees it. */
#include <quorzel.h>

#include <stdio.h>
#include <string.h>

/* Uses the library as an outside C program would: creates an engine, tokenizes with a callback and
   frees it. The callback returns nothing, so it counts tokens and bad ranges in a struct passed as
   user data, which main checks afterwards. A failed step prints to stderr and exits with 1. */
struct tally {
  unsigned tokens;
  unsigned out_of_range;
};

static void on_token(const QzToken* token, const char* text, size_t text_len, void* user_data) {
  struct tally* tally = (struct tally*)user_data;
  (void)text;
  tally->tokens += 1;
  if (token->start_byte >= token->end_byte || token->end_byte > text_len) {
    tally->out_of_range += 1;
  }
}

int main(void) {
  /* "hello", a space and two Han characters. */
  static const char text[] = "hello \xE4\xB8\x96\xE7\x95\x8C";
  struct tally tally = {0, 0};
  QzEngine* engine = NULL;
  QzStatus status;

  if (strcmp(qz_status_message(QZ_STATUS_OK), "ok") != 0) {
    fprintf(stderr, "qz_status_message(0) is \"%s\"\n", qz_status_message(QZ_STATUS_OK));
    return 1;
  }
  status = qz_engine_new(NULL, &engine);
  if (status != QZ_STATUS_OK || engine == NULL) {
    fprintf(stderr, "qz_engine_new: %s\n", qz_status_message(status));
    return 1;
  }
  /* The - 1 leaves out the terminating zero, so the length is 6 + 2 * 3 = 12 bytes. */
  status = qz_tokenize(engine, text, sizeof text - 1, QZ_MODE_ACCURATE, on_token, &tally);
  qz_engine_free(engine);
  if (status != QZ_STATUS_OK) {
    fprintf(stderr, "qz_tokenize: %s\n", qz_status_message(status));
    return 1;
  }
  if (tally.tokens == 0 || tally.out_of_range != 0) {
    fprintf(stderr, "%u tokens, %u out of range\n", tally.tokens, tally.out_of_range);
    return 1;
  }
  printf("ok: %u tokens\n", tally.tokens);
  return 0;
}
