#include "wg/udp_transport_linux.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <array>
#include <mutex>
#include <atomic>
#include <thread>

namespace velmo::wg {
namespace {

// A plain UDP socket on 127.0.0.1 that reads what the transport sends it.
struct Receiver {
  Receiver() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~Receiver() { ::close(fd); }
  ssize_t receive(std::vector<uint8_t>& buffer) { return recv(fd, buffer.data(), buffer.size(), 0); }
  int fd;
  uint16_t port;
};

Endpoint loopback(uint16_t port) { return {IpAddress::v4({127, 0, 0, 1}), port}; }

TEST(LinuxUdpTransport, RunsOfEqualDatagramsArriveOneByOne) {
  boost::asio::io_context io;
  LinuxUdpTransport transport(io, 0);
  ASSERT_TRUE(transport.open(0));
  Receiver receiver;
  // Sizes chosen so that grouping is exercised: a run of three, a short last one, a larger one again.
  const size_t sizes[] = {1200, 1200, 1200, 700, 1300, 40, 40};
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<Datagram> datagrams;
  for (size_t i = 0; i < std::size(sizes); ++i) payloads.emplace_back(sizes[i], static_cast<uint8_t>(i));
  for (const auto& p : payloads) datagrams.push_back({loopback(receiver.port), p});
  transport.send(datagrams);
  std::vector<uint8_t> buffer(65536);
  for (size_t i = 0; i < std::size(sizes); ++i) {
    ASSERT_EQ(receiver.receive(buffer), static_cast<ssize_t>(sizes[i])) << i;
    EXPECT_EQ(buffer[0], i) << i;
    EXPECT_EQ(buffer[sizes[i] - 1], i) << i;
  }
  transport.close();
}

TEST(LinuxUdpTransport, DeliversReceivedBatchesWithTheirSource) {
  boost::asio::io_context io;
  LinuxUdpTransport transport(io, 0);
  std::vector<std::pair<Endpoint, size_t>> received;
  transport.setReceiveHandler([&](std::span<const Datagram> batch, const std::function<void()>& admitted) {
    admitted();
    for (const auto& d : batch) received.emplace_back(d.endpoint, d.bytes.size());
    if (received.size() == 3) io.stop();
  });
  auto port = transport.open(0);
  ASSERT_TRUE(port);
  Receiver sender;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(*port);
  for (size_t size : {10u, 2000u, 65000u}) {
    std::vector<uint8_t> payload(size, 1);
    ASSERT_EQ(sendto(sender.fd, payload.data(), size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(size));
  }
  io.run_for(std::chrono::seconds(5));
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].first, loopback(sender.port));
  EXPECT_EQ(received[1].second, 2000u);
  EXPECT_EQ(received[2].second, 65000u);
  transport.close();
}

// On several io threads the next batch is read while the last is still with the handler: batches must be
// admitted in the order they arrived, and a batch's buffers must not be read into before its handler is done.
TEST(LinuxUdpTransport, OverlappingReadsKeepOrderAndBuffers) {
  boost::asio::io_context io;
  LinuxUdpTransport transport(io, 0);
  constexpr uint32_t count = 400;
  std::mutex mu;
  std::vector<uint32_t> admittedOrder;
  std::atomic<uint32_t> handled{0};
  std::atomic<bool> overwritten{false}, overlapped{false};
  std::atomic<int> inHandler{0};
  std::atomic<int> calls{0};
  auto numbers = [](std::span<const Datagram> batch) {
    std::vector<uint32_t> out;
    for (const auto& d : batch) {
      uint32_t n = 0;
      std::memcpy(&n, d.bytes.data(), sizeof n);
      out.push_back(n);
    }
    return out;
  };
  transport.setReceiveHandler([&](std::span<const Datagram> batch, const std::function<void()>& admitted) {
    if (inHandler.fetch_add(1) > 0) overlapped = true;
    auto seen = numbers(batch);
    // Every other batch is slow to be admitted: a read that starts early overtakes it.
    if (calls.fetch_add(1) % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    {
      std::lock_guard lock(mu);
      admittedOrder.insert(admittedOrder.end(), seen.begin(), seen.end());
    }
    admitted();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // opening takes a while; the next lane reads
    if (numbers(batch) != seen) overwritten = true;
    inHandler.fetch_sub(1);
    if (handled.fetch_add(static_cast<uint32_t>(batch.size())) + batch.size() == count) io.stop();
  });
  auto port = transport.open(0);
  ASSERT_TRUE(port);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run_for(std::chrono::seconds(10)); });
  Receiver sender;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(*port);
  for (uint32_t n = 0; n < count; ++n) {
    std::array<uint8_t, 64> payload{};
    std::memcpy(payload.data(), &n, sizeof n);
    ASSERT_EQ(sendto(sender.fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(payload.size()));
    if (n % 8 == 7) std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  for (auto& thread : threads) thread.join();
  transport.close();
  EXPECT_FALSE(overwritten) << "a lane was read into while its batch was still with the handler";
  EXPECT_TRUE(overlapped) << "no read overlapped a handler: the lanes do not take turns";
  ASSERT_EQ(admittedOrder.size(), count);
  for (uint32_t n = 0; n < count; ++n) ASSERT_EQ(admittedOrder[n], n) << "admitted out of arrival order";
}

TEST(LinuxUdpTransport, JoinedRunsAreSplitBackIntoDatagrams) {
  // One transport to another over loopback: the run leaves as one GSO message and may arrive as one GRO
  // buffer; the handler must see the datagrams as they were sent either way.
  boost::asio::io_context io;
  LinuxUdpTransport sender(io, 0), receiver(io, 0);
  std::vector<size_t> sizes;
  std::vector<uint8_t> firstBytes;
  receiver.setReceiveHandler([&](std::span<const Datagram> batch, const std::function<void()>& admitted) {
    admitted();
    for (const auto& d : batch) {
      sizes.push_back(d.bytes.size());
      firstBytes.push_back(d.bytes[0]);
    }
    if (sizes.size() == 6) io.stop();
  });
  ASSERT_TRUE(sender.open(0));
  auto port = receiver.open(0);
  ASSERT_TRUE(port);
  std::vector<std::vector<uint8_t>> payloads;
  for (size_t i = 0; i < 6; ++i) payloads.emplace_back(i < 5 ? 1000 : 300, static_cast<uint8_t>(i));
  std::vector<Datagram> datagrams;
  for (const auto& p : payloads) datagrams.push_back({loopback(*port), p});
  sender.send(datagrams);
  io.run_for(std::chrono::seconds(5));
  EXPECT_EQ(sizes, (std::vector<size_t>{1000, 1000, 1000, 1000, 1000, 300}));
  EXPECT_EQ(firstBytes, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
}

// The segment size a message asks the kernel to cut it into, or 0 for a plain message.
size_t segmentSizeOf(mmsghdr& message) {
  for (cmsghdr* cmsg = CMSG_FIRSTHDR(&message.msg_hdr); cmsg != nullptr;
       cmsg = CMSG_NXTHDR(&message.msg_hdr, cmsg)) {
    if (cmsg->cmsg_level == SOL_UDP && cmsg->cmsg_type == UDP_SEGMENT) {
      uint16_t size = 0;
      std::memcpy(&size, CMSG_DATA(cmsg), sizeof size);
      return size;
    }
  }
  return 0;
}

// What the transport asked of the kernel: one entry per message, its segment size (0: none).
struct SendLog {
  std::vector<size_t> segmentSizes;
  int refuseWith = 0;  // errno for every segmented message; 0 passes them on
  LinuxUdpTransport::SendMessages seam() {
    return [this](int fd, mmsghdr* messages, unsigned count) {
      for (unsigned i = 0; i < count; ++i) {
        size_t segment = segmentSizeOf(messages[i]);
        if (segment != 0 && refuseWith != 0) {
          // As the kernel does: the messages before the refused one go out, the error comes with the next call.
          if (i > 0) return ::sendmmsg(fd, messages, i, 0);
          segmentSizes.push_back(segment);
          errno = refuseWith;
          return -1;
        }
        segmentSizes.push_back(segment);
      }
      return ::sendmmsg(fd, messages, count, 0);
    };
  }
};

std::vector<std::vector<uint8_t>> runOf(size_t count, size_t size, size_t last) {
  std::vector<std::vector<uint8_t>> payloads;
  for (size_t i = 0; i < count; ++i) payloads.emplace_back(i + 1 < count ? size : last, static_cast<uint8_t>(i));
  return payloads;
}

void expectArrivals(Receiver& receiver, const std::vector<std::vector<uint8_t>>& payloads) {
  std::vector<uint8_t> buffer(65536);
  for (size_t i = 0; i < payloads.size(); ++i) {
    ASSERT_EQ(receiver.receive(buffer), static_cast<ssize_t>(payloads[i].size())) << i;
    EXPECT_EQ(buffer[0], payloads[i][0]) << i;
  }
}

TEST(LinuxUdpTransport, ARunToOneEndpointLeavesAsOneSegmentedMessage) {
  boost::asio::io_context io;
  SendLog log;
  LinuxUdpTransport transport(io, 0, log.seam());
  ASSERT_TRUE(transport.open(0));
  Receiver receiver;
  Receiver other;
  auto run = runOf(8, 1200, 500);
  std::vector<Datagram> datagrams;
  for (const auto& p : run) datagrams.push_back({loopback(receiver.port), p});
  std::vector<uint8_t> elsewhere(1200, 9);
  datagrams.push_back({loopback(other.port), elsewhere});  // another endpoint ends the run
  transport.send(datagrams);
  EXPECT_EQ(log.segmentSizes, (std::vector<size_t>{1200, 0}));
  expectArrivals(receiver, run);
  expectArrivals(other, {elsewhere});
}

// EIO: the route's device cannot segment; EINVAL: a kernel without UDP GSO. Either way the refused run goes
// out datagram by datagram in the same call, and later runs do not ask again.
class RefusedSegmentation : public ::testing::TestWithParam<int> {};

TEST_P(RefusedSegmentation, FallsBackToOneDatagramPerMessageForGood) {
  boost::asio::io_context io;
  SendLog log;
  log.refuseWith = GetParam();
  LinuxUdpTransport transport(io, 0, log.seam());
  ASSERT_TRUE(transport.open(0));
  Receiver receiver;
  std::vector<uint8_t> single(100, 42);
  auto run = runOf(5, 1000, 1000);
  std::vector<Datagram> datagrams{{loopback(receiver.port), single}};
  for (const auto& p : run) datagrams.push_back({loopback(receiver.port), p});
  transport.send(datagrams);
  auto arrivals = run;
  arrivals.insert(arrivals.begin(), single);
  expectArrivals(receiver, arrivals);
  EXPECT_EQ(log.segmentSizes, (std::vector<size_t>{0, 1000, 0, 0, 0, 0, 0}));

  log.segmentSizes.clear();
  transport.send(std::span(datagrams).subspan(1));
  expectArrivals(receiver, run);
  EXPECT_EQ(log.segmentSizes, std::vector<size_t>(5, 0));
}

INSTANTIATE_TEST_SUITE_P(Errno, RefusedSegmentation, ::testing::Values(EIO, EINVAL));

}  // namespace
}  // namespace velmo::wg
