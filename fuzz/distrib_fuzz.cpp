// Fuzzes what a cluster slave receives from its master, through the same
// checked readers the slave uses: the first byte chooses the frame record,
// the sensor count at start, or a stream of channel -3 messages (headers,
// display data, acknowledgements) handed to the message handling of the
// slave's administration thread, with display-data objects of a few sizes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "distrib/display_data_channel.h"
#include "distrib/wire.h"

namespace {

using zozo::distrib::DisplayDataLink;
using zozo::distrib::DisplayDataStore;
using zozo::distrib::Message;

// Reads come out of the input; each read takes at most as many bytes as the
// next input byte says (so messages arrive in pieces, as from a socket).
class InputLink : public DisplayDataLink {
  public:
    InputLink(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    int readHeader(void *buffer, int length) override { return read(buffer, length); }
    int read(void *buffer, int length) override
    {
        if (m_at >= m_size || length <= 0)
            return 0;
        size_t piece = 1 + m_data[m_at++] % 64;
        size_t n = std::min({piece, m_size - m_at, static_cast<size_t>(length)});
        if (n == 0)
            return 0;
        std::memcpy(buffer, m_data + m_at, n);
        m_at += n;
        return static_cast<int>(n);
    }
    bool acknowledge() override { return true; }
    bool paced() const override { return m_size % 2 == 1; } // both ways, by the input

  private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

class Objects : public DisplayDataStore {
  public:
    Objects() : m_buffers{std::vector<char>(1), std::vector<char>(512), std::vector<char>(513)} {}
    void *receiveBuffer(int id, int *capacity) override
    {
        if (id < 1 || id > 3)
            return nullptr;
        std::vector<char> &b = m_buffers[id - 1];
        *capacity = static_cast<int>(b.size());
        return b.data();
    }
    void received(int id, int size) override
    {
        if (id < 1 || id > 3 || size < 0 || size > static_cast<int>(m_buffers[id - 1].size()))
            abort(); // the handler let through more than the object holds
    }

  private:
    std::vector<char> m_buffers[3];
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0] % 3;
    data++, size--;
    std::string why;
    if (mode == 0) {
        ZOZODistribFrameRecord record;
        if (ZOZODistribReadFrameRecord(data, size, &record, &why)) {
            // What the slave then copies: every count within its arrays.
            volatile int sum = 0;
            for (uint32_t i = 0; i < record.controller.num_buttons; i++)
                sum = sum + record.controller.button[i];
            for (uint32_t i = 0; i < record.controller.num_valuators; i++)
                sum = sum + static_cast<int>(record.controller.valuator[i]);
        }
    } else if (mode == 1) {
        unsigned count = 0;
        if (ZOZODistribReadSensorCount(data, size, &count, &why) && count > ZOZO_MAX_SENSORS)
            abort();
    } else {
        InputLink link(data, size);
        Objects objects;
        for (int messages = 0; messages < 64; messages++) {
            Message m = zozo::distrib::receiveMessage(link, objects, &why);
            if (m == Message::Ended || m == Message::Shutdown || m == Message::ProtocolError)
                break;
        }
    }
    return 0;
}
