#include "application/domains.hpp"

#include "application/interaction_domain.hpp"
#include "application/ownership.hpp"
#include "application/router.hpp"
#include "media/composer_text.hpp"

#include "util/output.hpp"

namespace yurn {

void UpdateContext::error_line(std::string_view text) const {
    if (write_error) {
        write_error(text);
    } else {
        write_stderr(text);
    }
}

// The handlers below accept their domain's messages and change nothing yet. The account,
// Yurns, deletion, worker-event and communication handlers live in their domains' own files.




}  // namespace yurn
