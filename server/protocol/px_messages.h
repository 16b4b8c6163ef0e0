// Every message record of the client protocol and the session exchange, with
// the codec and sendMsg: the one header handlers include.
#pragma once

#include "server/protocol/px_account_messages.h"
#include "server/protocol/px_change_messages.h"
#include "server/protocol/px_creation_messages.h"
#include "server/protocol/px_execute_info.h"
#include "server/protocol/px_file_messages.h"
#include "server/protocol/px_inproc_records.h"
#include "server/protocol/px_msg.h"
#include "server/protocol/px_query_messages.h"
#include "server/protocol/px_send_msg.h"
