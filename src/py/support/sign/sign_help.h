// Help texts of the signing modules' operations: Sign.sign and SigmoraCore's six static
// methods, in the layout of the query help (client/query_help.h). Text building only: nothing
// here calls the interpreter.
#pragma once

#include <string>

namespace korvex::py {

std::string sign_help();  // Sign.sign

// SigmoraCore's operations.
std::string sign_pkcs1_help();
std::string sign_pkcs7_help();
std::string parse_cert_help();
std::string generate_key_pair_help();
std::string generate_csr_help();
std::string get_faultmap_help();

}  // namespace korvex::py
