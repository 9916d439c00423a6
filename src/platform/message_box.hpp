#pragma once
#include <string>

namespace nimbrel::platform {

enum class MessageIcon { Info, Warning, Error };
// YesNo has Yes as the default button, YesNoDefaultNo has No.
enum class MessageButtons { Ok, YesNo, YesNoDefaultNo };
enum class MessageAnswer { Ok, Yes, No, Closed };

// Modal message boxes without an owner window. They block the calling thread until the user
// answers; without a display the text goes to standard error and the answer is Closed.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual MessageAnswer show(const std::string& caption, const std::string& text, MessageIcon icon,
                               MessageButtons buttons) = 0;
};

}  // namespace nimbrel::platform
