// Channel -3: display data from the master to the slaves, and the master's
// shutdown message. The master sends a header, reads one acknowledgement
// byte from each slave, sends the data and reads one more byte from each;
// a slave's administration thread receives it into its own copy of the
// object and makes it ready exactly as a pass on the master does.
//
// The data goes in windows of kPassWindowBytes, each to every slave in turn,
// so that every slave hears from the master all through a long pass. Over
// UDP, which has no flow control, each slave also acknowledges every window
// but the last before the next one is sent: a window always fits in a
// receive buffer as small as an ordinary user gets, so nothing is dropped
// however large the data.
#ifndef ZOZO_DISTRIB_DISPLAY_DATA_CHANNEL_H
#define ZOZO_DISTRIB_DISPLAY_DATA_CHANNEL_H

#include <string>

#include "distrib/wire.h"

namespace zozo::distrib {

constexpr int kPassWindowBytes = 128 * 1024;

// The slave's end of the channel, as the message handling sees it.
class DisplayDataLink {
  public:
    virtual ~DisplayDataLink() = default;
    // Whether every window but the last is acknowledged (UDP).
    virtual bool paced() const = 0;
    // Bytes read into buffer (at most length, at least 1); 0 when the
    // channel has ended (the node is exiting, or the master shut down).
    // The header of the next message may be waited for as long as the run
    // lasts; the rest of a message comes within the peer timeout.
    virtual int readHeader(void *buffer, int length) = 0;
    virtual int read(void *buffer, int length) = 0;
    virtual bool acknowledge() = 0;
};

// Where received display data goes.
class DisplayDataStore {
  public:
    virtual ~DisplayDataStore() = default;
    // The buffer that receives object `id` and its capacity; null when this
    // node has no such object.
    virtual void *receiveBuffer(int id, int *capacity) = 0;
    // The object's buffer now holds size new bytes: make them ready.
    virtual void received(int id, int size) = 0;
};

enum class Message {
    DisplayData,  // received and made ready
    Discarded,    // read and thrown away (unknown id or too large); *why says which
    Shutdown,     // the master ends the run
    Ended,        // the channel ended before a whole message came
    ProtocolError // the master sent something no master sends; *why says what
};

// Receives one message: header, acknowledgement, data (acknowledged by
// windows when paced), acknowledgement.
Message receiveMessage(DisplayDataLink &link, DisplayDataStore &store, std::string *why);

// The slave's administration thread (index 44).
bool startAdministration(_ZOZOdistribdata *d);
void stopAdministration(_ZOZOdistribdata *d);

// Master: sends the display data that exists before the first frame.
void sendExistingDisplayData();
// Master: the shutdown message.
void sendShutdown();

} // namespace zozo::distrib

#endif
