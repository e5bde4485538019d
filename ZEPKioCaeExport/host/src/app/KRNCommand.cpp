/*
 * Sets a command's parent pointer and name, storing a null name as empty text.
 */
#include "KRNApplication.h"

KRNCommand::KRNCommand(KRNCommand* parent, const char* name)
    : m_Parent(parent), m_Name(name != nullptr ? name : "") {}

KRNCommand::KRNCommand(const KRNCommand& other) = default;

KRNCommand& KRNCommand::operator=(const KRNCommand& other) = default;

KRNCommand::~KRNCommand() = default;
