// Whether the test binary runs under Wine, whose graphics library draws without anti-aliasing,
// ignores the half-pixel offset and does not clip text: pixel checks that only real Windows and
// the Linux surface meet skip there (product behaviour never changes for Wine). Its WinHTTP also
// does not cancel a waiting synchronous call when another thread closes the request handle.
#pragma once

bool running_under_wine(void);
