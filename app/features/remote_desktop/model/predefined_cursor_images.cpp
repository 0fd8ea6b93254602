// The two cursors built into the program, as base64 PNG files: a blue disc (the default
// cursor) and a prohibition sign with an arrow (the forbidden cursor, palette based).
#include "features/remote_desktop/model/predefined_cursor_images.h"

namespace app::models {

// The lines are adjacent string literals, which are joined with nothing between them, so a break
// may fall anywhere in the text, but no character may be added or lost. The included header
// declares the name extern; without that declaration a const pointer at namespace scope would be
// private to this file and its users would not link.
const char* const kDefaultCursorPng =
    "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAACXBIWXMAAA7EAAAOxAGVKw4bAAAAYUlEQVRYhe2VsQ7AIAgFtb/t"
    "3O+mUzcNPGpjjHejCXC+AUoBgNOpqarbrPveqtxPKxgN/iASF4gOFyViAupwQeJKNZ6In0D29y9OCssTQAAB9sAmq1iV+OUYRUQS"
    "5xgA4AEmdxsYQPqV5wAAAABJRU5ErkJggg==";

// To change the picture, replace the whole text: PNG chunks carry lengths and checksums, so an
// edit in the middle leaves data a decoder may refuse. The text is static and ends with a null
// character, so callers may keep the pointer and must not free it.
const char* const kForbiddenCursorPng =
    "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAMAAABEpIrGAAADAFBMVEUAAAAAADMAAGYAAJkAAMwAAP8AMwAAMzMAM2YAM5kAM8wA"
    "M/8AZgAAZjMAZmYAZpkAZswAZv8AmQAAmTMAmWYAmZkAmcwAmf8AzAAAzDMAzGYAzJkAzMwAzP8A/wAA/zMA/2YA/5kA/8wA//8z"
    "AAAzADMzAGYzAJkzAMwzAP8zMwAzMzMzM2YzM5kzM8wzM/8zZgAzZjMzZmYzZpkzZswzZv8zmQAzmTMzmWYzmZkzmcwzmf8zzAAz"
    "zDMzzGYzzJkzzMwzzP8z/wAz/zMz/2Yz/5kz/8wz//9mAABmADNmAGZmAJlmAMxmAP9mMwBmMzNmM2ZmM5lmM8xmM/9mZgBmZjNm"
    "ZmZmZplmZsxmZv9mmQBmmTNmmWZmmZlmmcxmmf9mzABmzDNmzGZmzJlmzMxmzP9m/wBm/zNm/2Zm/5lm/8xm//+ZAACZADOZAGaZ"
    "AJmZAMyZAP+ZMwCZMzOZM2aZM5mZM8yZM/+ZZgCZZjOZZmaZZpmZZsyZZv+ZmQCZmTOZmWaZmZmZmcyZmf+ZzACZzDOZzGaZzJmZ"
    "zMyZzP+Z/wCZ/zOZ/2aZ/5mZ/8yZ///MAADMADPMAGbMAJnMAMzMAP/MMwDMMzPMM2bMM5nMM8zMM//MZgDMZjPMZmbMZpnMZszM"
    "Zv/MmQDMmTPMmWbMmZnMmczMmf/MzADMzDPMzGbMzJnMzMzMzP/M/wDM/zPM/2bM/5nM/8zM////AAD/ADP/AGb/AJn/AMz/AP//"
    "MwD/MzP/M2b/M5n/M8z/M///ZgD/ZjP/Zmb/Zpn/Zsz/Zv//mQD/mTP/mWb/mZn/mcz/mf//zAD/zDP/zGb/zJn/zMz/zP///wD/"
    "/zP//2b//5n//8z///8AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAABlenwdAAABAHRSTlP/////"
    "////////////////////////////////////////////////////////////////////////////////////////////////////"
    "////////////////////////////////////////////////////////////////////////////////////////////////////"
    "//////////////////////////////////////////////////////////////////////////////////8AAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAG8mZagAAAAlwSFlzAAAOxAAADsQBlSsOGwAAAKNJREFUOI2N0lsWhSAIQNEz/wE0"
    "NRjOrRTlIavLR61kS4qiH8F8XyvO4Lo6QU5nguVtIIsJ9sAB1LwfQMN3XQZa8rFmADa3A6t2A5402oN3PrRg1EdyYwzM/yPCEdj6"
    "biBUsHvzACGC0N0X3MK3OpzPAMIXcCJdGANbpCu3wBLp0m5gwi3H7WJEB/CbOAAo2wyA+egAaifWgF3nDPQ/oP0aavwATzv6+wSG"
    "gOwAAAAASUVORK5CYII=";

}  // namespace app::models
