/*
 * Holds the shared window state and the button table, and sizes the news panel from the news
 * count.
 */
#include "ui/layout.h"

window_state win;

const button_def buttons[button_count] = {
    {hit_close, "close", {914, 8, 948, 40}, "✕"},
    {hit_min, "min", {876, 8, 910, 40}, "—"},
    {hit_gear, "gear", {838, 8, 872, 40}, "≡"},
    {hit_play, "play", {650, 500, 920, 564}, "BẮT ĐẦU"},
    {hit_home, "home", {40, 536, 150, 564}, "Trang chủ"},
    {hit_fanpage, "fanpage", {160, 536, 270, 564}, "Fanpage"},
    {hit_group, "group", {280, 536, 390, 564}, "Hội quán"},
    {hit_register, "register", {400, 536, 510, 564}, "Đăng ký"},
    {hit_topup, "topup", {520, 536, 630, 564}, "Nạp thẻ"},
};

int news_panel_bottom(int32_t news_count) {
  // Clamps the count to 1..8 and gives 36 px a row, capped at 286. For example, 0 news gives a
  // bottom of 230, 5 gives 374, and 8 gives 288, capped to 286, so 480.
  int k = news_count < 1 ? 1 : news_count > 8 ? 8 : news_count;
  int rows = 36 * k < 286 ? 36 * k : 286;
  return 194 + rows;
}
