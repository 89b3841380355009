// A parameterised case's name as GoogleTest takes it: every character other
// than a letter or a digit becomes '_'.
#ifndef VEXIL_TESTS_TESTNAME_H
#define VEXIL_TESTS_TESTNAME_H

#include <cctype>
#include <string>
#include <string_view>

inline std::string TestName(std::string_view text)
{
   std::string name(text);
   for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
   return name;
}

#endif
