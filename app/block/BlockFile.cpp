/*
 * Loads a scene file that voxmold saved back into a BlockTree and a tool radius. read first probes
 * the raw header bytes. It then parses the whole file with Inventor while HandlerScope routes
 * Inventor's read errors into a ReadErrors, so the first message becomes the refusal reason. The
 * parsed graph is checked with findNamed for the expected named nodes, and the first child of the
 * block holder goes to BlockTree::fromGraph. A sphere under the pointer holder gives the radius,
 * and any failure leaves the tree empty and the radius 0.
 */
#include "BlockFile.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/errors/SoReadError.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSphere.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Inventor's read errors while one file is read: the first is the reason.
struct ReadErrors {
    std::string first;
    // Inventor read-error callback, where `data` is the ReadErrors given to setHandlerCallback.
    // Later errors are dropped, so the reason is always the earliest message.
    static void collect(const SoError *error, void *data)
    {
        ReadErrors *self = static_cast<ReadErrors *>(data);
        if (self->first.empty() && error)
            self->first = error->getDebugString().getString();
    }
};

// Installs ReadErrors::collect for its lifetime and then puts back whichever handler and data were
// set before. The process-wide handler is therefore restored even on the early return after a
// failed openFile.
class HandlerScope {
  public:
    explicit HandlerScope(ReadErrors *errors)
        : m_previous(SoReadError::getHandlerCallback()), m_data(SoReadError::getHandlerData())
    {
        SoReadError::setHandlerCallback(ReadErrors::collect, errors);
    }
    ~HandlerScope() { SoReadError::setHandlerCallback(m_previous, m_data); }

  private:
    SoErrorCB *m_previous;
    void *m_data;
};

// The one node named `name` under `root`; null when there is none or more.
SoNode *findNamed(SoNode *root, const char *name, std::string *why)
{
    // ALL interest with searchingAll counts every match, including nodes under switches that a
    // normal traversal skips, so duplicates are caught. Two matches give the reason "more than one
    // node named ...".
    SoSearchAction search;
    search.setName(name);
    search.setInterest(SoSearchAction::ALL);
    search.setSearchingAll(TRUE);
    search.apply(root);
    const int found = search.getPaths().getLength();
    if (found != 1) {
        *why = std::string(found ? "more than one" : "no") + " node named \"" + name +
               "\": not a scene voxmold wrote";
        return nullptr;
    }
    return search.getPaths()[0]->getTail();
}

// Collapses each run of newlines, tabs and spaces into one space and trims both ends, so
// Inventor's multi-line debug text fits one reason. For example, "  bad\n\n  token " becomes "bad
// token".
std::string oneLine(const std::string &text)
{
    std::string out;
    for (char c : text) {
        const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (blank && (out.empty() || out.back() == ' '))
            continue;
        out.push_back(blank ? ' ' : c);
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

} // namespace

bool BlockFile::read(const std::string &path, std::string *why)
{
    // Cleared first so that every refusal below leaves nothing of an earlier file behind.
    m_tree = BlockTree();
    m_toolRadius_mm = 0.0f;
    FILE *probe = std::fopen(path.c_str(), "rb");
    if (!probe) {
        *why = std::strerror(errno);
        return false;
    }
    // Zero-filled and read with one byte to spare, so the buffer stays terminated for strncmp even
    // when the file is shorter than the 20-character header.
    char first[32] = {};
    const std::size_t got = std::fread(first, 1, sizeof first - 1, probe);
    std::fclose(probe);
    if (got == 0) {
        *why = "the file is empty";
        return false;
    }
    if (std::strncmp(first, "#Inventor V2.1 ascii", 20) != 0) {
        *why = "not an Inventor file written by voxmold (it does not begin \"#Inventor V2.1 "
               "ascii\")";
        return false;
    }

    ReadErrors errors;
    SoSeparator *root = nullptr;
    {
        // The scope closes before the checks below, so the previous handler is back in place
        // whatever happens next.
        HandlerScope scope(&errors);
        SoInput input;
        if (!input.openFile(path.c_str())) {
            *why = errors.first.empty() ? "Inventor cannot open it" : oneLine(errors.first);
            return false;
        }
        root = SoDB::readAll(&input);
    }
    if (!root || !errors.first.empty()) {
        if (root)
            root->unref();
        *why =
            "not a whole Inventor file (cut short?): " +
            (errors.first.empty() ? std::string("Inventor read nothing") : oneLine(errors.first));
        return false;
    }
    root->ref();
    // The do/while(false) lets each failed check break to the single unref below.
    bool ok = false;
    do {
        if (!findNamed(root, "OIVSceneRoot", why))
            break;
        SoNode *holder = findNamed(root, "newCube_separator", why);
        if (!holder)
            break;
        SoGroup *group = static_cast<SoGroup *>(holder);
        if (!holder->isOfType(SoGroup::getClassTypeId()) || group->getNumChildren() < 1) {
            *why = "\"newCube_separator\" holds no block";
            break;
        }
        std::string block_why;
        if (!m_tree.fromGraph(group->getChild(0), &block_why)) {
            *why = "not a block voxmold carved: " + block_why;
            break;
        }
        std::string ignored;
        SoNode *pointer = findNamed(root, "phantom_graphic_separator", &ignored);
        if (pointer && pointer->isOfType(SoGroup::getClassTypeId())) {
            SoGroup *p = static_cast<SoGroup *>(pointer);
            // There is no break, so when several spheres are present the last one's radius is
            // kept.
            for (int i = 0; i < p->getNumChildren(); ++i)
                if (p->getChild(i)->isOfType(SoSphere::getClassTypeId()))
                    m_toolRadius_mm = static_cast<SoSphere *>(p->getChild(i))->radius.getValue();
        }
        ok = true;
    } while (false);
    root->unref();
    if (!ok)
        m_tree = BlockTree();
    return ok;
}
