// Splitting a note into front matter and body, and composing it again.
#include "markdown/note_text.h"
