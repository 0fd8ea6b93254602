#include <vumo_common/byte_buffer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vumo_common {
namespace {

TEST(ByteBuffer, SplitPiecesShareStorageAndSurviveLaterWrites) {
  const std::string long_text(Bytes::kInline + 1, 'L');
  BytesMut buffer(16);
  buffer.append(long_text + " hello world");
  const std::uint8_t* front = buffer.data();
  Bytes big = buffer.split_to(long_text.size());
  EXPECT_EQ(big.data(), front);  // no copy
  buffer.consume(1);
  Bytes hello = buffer.split_to(5);  // short: held in the piece itself
  EXPECT_NE(hello.data(), front + long_text.size() + 1);
  buffer.consume(1);
  Bytes world = buffer.split_to(5);
  EXPECT_TRUE(buffer.empty());
  Bytes moved = std::move(hello);
  Bytes copied = world;

  // Reading on into the same buffer, past its capacity and after emptying it,
  // must never write over the pieces handed out.
  for (int i = 0; i < 100; ++i) {
    buffer.append(std::string(50, 'x'));
    buffer.consume(buffer.size() - 3);
  }
  buffer.append(std::string(5000, 'y'));
  EXPECT_EQ(big.text(), long_text);
  EXPECT_EQ(moved.text(), "hello");
  EXPECT_EQ(world.text(), "world");
  EXPECT_EQ(copied.text(), "world");
  EXPECT_EQ(buffer.size(), 5003u);
}

TEST(ByteBuffer, OwnedBufferReusesItsStorage) {
  BytesMut buffer(64);
  buffer.append(std::string(60, 'a'));
  buffer.consume(58);
  const std::size_t before = buffer.capacity() + 58;
  buffer.append(std::string(30, 'b'));  // fits once the two bytes left move to the front
  EXPECT_EQ(buffer.capacity(), before);
  EXPECT_EQ(buffer.text(), "aa" + std::string(30, 'b'));
}

TEST(ByteBuffer, OwnedBufferKeepsItsBlockWhenMoreIsLeftThanWasRead) {
  // A reader that takes in a large frame with the start of the next behind it:
  // the rest moves to the front of the same block, however long it is.
  BytesMut buffer(100);
  buffer.append(std::string(40, 'a') + std::string(60, 'b'));
  buffer.consume(40);
  const std::uint8_t* block = buffer.data() - 40;
  buffer.reserve(40);
  EXPECT_EQ(buffer.data(), block);
  EXPECT_EQ(buffer.text(), std::string(60, 'b'));

  // A piece still held elsewhere keeps its bytes: the buffer moves to a new block.
  buffer.consume(20);
  Bytes held = buffer.split_to(10);
  buffer.reserve(80);
  EXPECT_NE(buffer.data(), block + 30);
  EXPECT_EQ(held.text(), std::string(10, 'b'));
  EXPECT_EQ(buffer.text(), std::string(30, 'b'));
}

TEST(ByteBuffer, SpareRoomTakesSocketReads) {
  BytesMut buffer;
  buffer.reserve(8);
  auto room = buffer.spare_span();
  ASSERT_GE(room.size(), 8u);
  std::memcpy(room.data(), "abc", 3);
  buffer.commit(3);
  EXPECT_EQ(buffer.text(), "abc");

  Bytes piece = buffer.split_to(3);
  piece.span()[0] = 'X';  // a piece is writable in place, as decryption needs
  piece.truncate(2);
  EXPECT_EQ(piece.text(), "Xb");
}

}  // namespace
}  // namespace vumo_common
