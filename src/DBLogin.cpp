// Request methods of the login-server and lobby requests (CDBInterface): the
// account login with its column map, the login token write-back, the profile
// changes, the lobby login and the recharge refresh. Worker thread only.
#include <cstring>

#include "Common/log.h"
#include "DBInterface.h"
#include "MaskedText.h"
#include "MsgFields.h"
#include "RedisDefine.h"
#include "WireText.h"
#include "lobby_server_msg.h"
#include "login_server_msg.h"

namespace {

// ---- The login reply's column map -------------------------------------------
// Result column n of "plat_user_db.sp_user_login_select_vesk_kq" goes to the
// reply field at usOffset, stored at the field's own width by its kind.
struct LoginColumn {
    // Used by the compile-time order check alone. The binding goes by the entry's position in the
    // table, which that check ties to this number.
    uint8_t uColumn;  // from 1, in result order
    // Byte offset from the start of the reply. It also identifies the field when the map is
    // compared with the field descriptions.
    uint16_t usOffset;
    uint16_t usWidth;
    // Chooses the C type the column is bound with, and whether the value takes the detour through
    // an aligned buffer.
    MsgFieldKind eKind;
};

using LoginRes = tagLobbyAuthenRes_Trans;
// Takes offset, width and kind from the one field name, so the three cannot disagree, and a field
// whose type changes in the structure is followed here without an edit.
#define QS_LOGIN_COLUMN(n, field)                              \
    LoginColumn {                                              \
        n, offsetof(LoginRes, field), sizeof(LoginRes::field), \
            MsgKindOf<decltype(LoginRes::field)>()             \
    }

// Entry i is bound as result column i + 1, so the order here is the procedure's output order. A
// new column needs its entry at the right place, the next number and a new count in the
// static_assert below.
constexpr LoginColumn kLoginColumns[] = {
    QS_LOGIN_COLUMN(1, cErrorCode),
    QS_LOGIN_COLUMN(2, iUserId),
    QS_LOGIN_COLUMN(3, iAccountsourceId),
    QS_LOGIN_COLUMN(4, isBindingMobile),
    QS_LOGIN_COLUMN(5, szAccountmoblie),
    QS_LOGIN_COLUMN(6, szAccountEmail),
    QS_LOGIN_COLUMN(7, szUserName),
    QS_LOGIN_COLUMN(8, szNickName),
    QS_LOGIN_COLUMN(9, cGender),
    QS_LOGIN_COLUMN(10, iIconNum),
    QS_LOGIN_COLUMN(11, szPhotokey),
    QS_LOGIN_COLUMN(12, iMemberGrade),
    QS_LOGIN_COLUMN(13, iSpreaderID),
    QS_LOGIN_COLUMN(14, iExpValue),
    QS_LOGIN_COLUMN(15, llGameCoin),
    QS_LOGIN_COLUMN(16, llBankCoin),
    QS_LOGIN_COLUMN(17, iSiteID),
    QS_LOGIN_COLUMN(18, szRealName),
    QS_LOGIN_COLUMN(19, szIdentity),
    QS_LOGIN_COLUMN(20, isRealNameAuthen),
    QS_LOGIN_COLUMN(21, szChannelID),
    QS_LOGIN_COLUMN(22, szWechatUrl),
    QS_LOGIN_COLUMN(23, szChannelName),
    QS_LOGIN_COLUMN(24, szWechatName),
    QS_LOGIN_COLUMN(25, szPersonalSignature),
    QS_LOGIN_COLUMN(26, iGameId),
    QS_LOGIN_COLUMN(27, iServerId),
    QS_LOGIN_COLUMN(28, szServerName),
    QS_LOGIN_COLUMN(29, szOutAccount),
    QS_LOGIN_COLUMN(30, iTeamTag),
    QS_LOGIN_COLUMN(31, iLianyunFlag),
    QS_LOGIN_COLUMN(32, usRegisterType),
    QS_LOGIN_COLUMN(33, iGeneral),
    QS_LOGIN_COLUMN(34, szInviteCode),
    QS_LOGIN_COLUMN(35, iInterUserType),
    QS_LOGIN_COLUMN(36, szAncestorName),
    QS_LOGIN_COLUMN(37, szAncestorLink),
    QS_LOGIN_COLUMN(38, szAncestorAccountName),
    QS_LOGIN_COLUMN(39, szAncestorNickName),
    QS_LOGIN_COLUMN(40, szAncestorLinkId),
    QS_LOGIN_COLUMN(41, szAncestorDesc),
    QS_LOGIN_COLUMN(42, szTgAccount),
    QS_LOGIN_COLUMN(43, szCustomAccount),
};
#undef QS_LOGIN_COLUMN

constexpr size_t kLoginColumnCount = sizeof(kLoginColumns) / sizeof(kLoginColumns[0]);

// Fields of the reply that no column fills: the header and the routing values
// (send path and handler), the token (handler) and the counts left 0.
constexpr const char* kLoginFieldsNotFromColumns[] = {
    "header",        "iLotteryNum",    "iDiamondNum",  "iRedpacketNum",
    "szPasswdToken", "iFriendPropNum", "ulPlayerNode", "ulPlayerNodeId",
};

// Text comparison that can run at compile time, which strcmp cannot be relied on to do. With
// "header" and "headers" the loop stops at the end of the first, and the final test compares NUL
// with 's' and gives false.
constexpr bool SameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Columns are numbered 1..43 in result order.
constexpr bool ColumnsInOrder() {
    for (size_t i = 0; i < kLoginColumnCount; ++i) {
        // Index 0 must carry number 1 and index 42 number 43. A gap, a duplicate or two swapped
        // entries breaks the equality at the first wrong place.
        if (kLoginColumns[i].uColumn != i + 1)
            return false;
    }
    return true;
}

// Every field of the reply is filled by exactly one column, or is one of the
// fields no column fills; every column lands on a whole field of its width
// and kind.
constexpr bool ColumnsCoverTheReply() {
    // Walks the structure's fields rather than the columns, because a field that nobody fills can
    // be found only from that side.
    const auto& fields = MsgFields<LoginRes>::fields;
    size_t nMatched = 0;
    for (const MsgFieldDesc& field : fields) {
        size_t nColumns = 0;
        for (const LoginColumn& col : kLoginColumns) {
            if (col.usOffset == field.usOffset) {
                // An offset alone is not enough: a column of another width or kind would write
                // past the field or store its value in the wrong form.
                if (col.usWidth != field.usWidth || col.eKind != field.eKind)
                    return false;
                ++nColumns;
            }
        }
        size_t nOther = 0;
        for (const char* lpszName : kLoginFieldsNotFromColumns) {
            // The unfilled fields are known by name, so renaming one of them in the structure has
            // to be repeated in that list.
            if (SameText(lpszName, field.lpszName))
                ++nOther;
        }
        // The sum is 0 for a field that was forgotten, and 2 for one that two columns fill or that
        // is both mapped and listed as unfilled. Either stops the build.
        if (nColumns + nOther != 1)
            return false;
        nMatched += nColumns;
    }
    // Catches a column whose offset is the start of no described field. The loop above never
    // counts such a column, so the total would come to 42 instead of 43.
    return nMatched == kLoginColumnCount;
}

// Kinds the binding below knows.
constexpr bool ColumnsBindable() {
    for (const LoginColumn& col : kLoginColumns) {
        switch (col.eKind) {
            case MsgFieldKind::Int8:
            case MsgFieldKind::UInt8:
            case MsgFieldKind::UInt16:
            case MsgFieldKind::Int32:
            case MsgFieldKind::Int64:
            case MsgFieldKind::Text:
                break;
            // A kind added to MsgFieldKind and used by a login field ends here and fails the
            // build. It then needs a case in this switch and one in login_user_login_req, whose
            // default branch treats what is left as text.
            default:
                return false;
        }
    }
    return true;
}

// Evaluated at compile time so that the result can be an array size.
constexpr size_t CountKind(MsgFieldKind eKind) {
    size_t n = 0;
    for (const LoginColumn& col : kLoginColumns) n += col.eKind == eKind ? 1 : 0;
    return n;
}

// The procedure and the table have to change together. This number is the reminder, since the
// compiler cannot see what the procedure returns.
static_assert(kLoginColumnCount == 43, "the login procedure returns 43 columns");
static_assert(ColumnsInOrder(), "login columns must be numbered 1..43 in order");
static_assert(ColumnsCoverTheReply(),
              "the login column map and tagLobbyAuthenRes_Trans disagree on a field");
static_assert(ColumnsBindable(), "a login column has a kind without a binding");

// Size of the aligned buffer in login_user_login_req. Being counted from the table, it grows by
// itself when another 64-bit field is mapped.
constexpr size_t kLoginInt64Columns = CountKind(MsgFieldKind::Int64);

// For the login map, where the C type is known from the table and not from the type of a variable.
// Members of DBColumn other than these two stay as its construction leaves them.
DBColumn ScalarColumn(void* lpTarget, int64_t llCType) {
    DBColumn col;
    col.lpTarget = lpTarget;
    col.llCType = llCType;
    return col;
}

// ---- Single-row read ------------------------------------------------------
// After ExecSP in fetch mode: binds the columns, fetches the first row and
// moves past the statement's other results. 0 with a row; -1 after one
// _ERROR line when binding or fetching failed, or when the call returned no
// row: then nothing has been read, and a reply of zeros would claim a result
// the database never gave.
int ReadOneRow(CDBInterface& db, const char* lpszModule, DBColumn* lpColumns, size_t nColumns) {
    // Binding comes before the fetch because the fetch writes straight into the bound targets.
    // They must therefore stay alive until this function returns.
    if (!db.BindResultColumns(lpszModule, lpColumns, nColumns))
        return -1;
    const int64_t llCode = db.Statement().FetchNext();
    // SQL_SUCCESS_WITH_INFO counts as a row: the driver reports a text cut to its buffer that way,
    // and a long nickname must not fail a login. SQL_NO_DATA passes this test too, so that the
    // remaining results are still moved past before it is reported as a failure.
    if (llCode != SQL_SUCCESS && llCode != SQL_SUCCESS_WITH_INFO && llCode != SQL_NO_DATA) {
        __log(_ERROR, lpszModule, "FetchNext() error ! info: %s", db.StatementError());
        return -1;
    }
    // The return value is not needed, as the row is already in its targets. Leaving results
    // pending on the statement could make the next call on the connection fail.
    db.Statement().SQLMoreResults();
    // ExecSP has succeeded by now, so for a call that changes stored state this -1 means that no
    // answer was read, not that the change was refused.
    if (llCode == SQL_NO_DATA) {
        __log(_ERROR, lpszModule, "the procedure returned no row !");
        return -1;
    }
    return 0;
}

// Takes the count from the array itself, so a column added to a caller's list is bound without a
// second number to maintain.
template <size_t N>
int ReadOneRow(CDBInterface& db, const char* lpszModule, DBColumn (&columns)[N]) {
    return ReadOneRow(db, lpszModule, columns, N);
}

// Mode of the profile changes: fetch, because each answers with a result row, and at most once,
// because a repeat after a lost link could apply the change twice or, for a password, check the
// old one against the value just replaced.
constexpr uint64_t kChangeMode = DB_EXEC_FETCH | DB_EXEC_AT_MOST_ONCE;

}  // namespace

// Runs the procedure, then binds and stores its row by walking kLoginColumns twice. A return of 0
// says that a row was read, not that the login was accepted: cErrorCode is passed on without being
// looked at. After -1 the reply may be partly written and must not be taken as a result.
int32_t CDBInterface::login_user_login_req(const tagLobbyAuthenReq_Trans* lpReq,
                                           tagLobbyAuthenRes_Trans* lpRes) {
    if (lpReq == nullptr || lpRes == nullptr) {
        __log(_ERROR, "login_user_login_req", "node is nil");
        return -1;
    }
    int32_t iSiteId = lpReq->iSiteId;
    int32_t iLoginType = lpReq->iLoginType;
    int32_t iAccountsourceId = lpReq->iAccountsourceId;
    int32_t iAppserviceId = lpReq->iAppserviceId;
    // Parameters are matched by position, so this order is the procedure's. The password goes in
    // as secret text, which is what lets StatementError cut the driver's text before the line
    // below prints it.
    DBParam params[] = {DBParamInt(iSiteId),
                        DBParamInt(iLoginType),
                        DBParamInt(iAccountsourceId),
                        DBParamInt(iAppserviceId),
                        DBParamText(lpReq->szAccounts),
                        DBParamSecretText(lpReq->szPassword),
                        DBParamText(lpReq->szMachineserial),
                        DBParamText(lpReq->szChannelID),
                        DBParamText(lpReq->szIP)};
    // No DB_EXEC_AT_MOST_ONCE here, unlike the profile changes and the token write-back: this call
    // is treated as a read.
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_FETCH, "plat_user_db.sp_user_login_select_vesk_kq",
                params)) {
        // The password is a parameter, never a part of the line.
        __log(_ERROR, "login_user_login_req", "szUserName[%s] ExecSP() error ! info: %s",
              WireText(lpReq->szAccounts).c_str(), StatementError());
        return -1;
    }

    // 64-bit fields lie on multiples of 4 in the reply: they are read into
    // aligned values and copied in after the fetch. Texts are read into their
    // fields as every reply's texts are: a value as long as its field or
    // longer arrives cut to width - 1 and NUL-terminated, since peers read
    // these fields as C strings.
    char* lpBase = reinterpret_cast<char*>(lpRes);
    // Starts at zero, so a value the fetch does not write is copied into the reply as 0 and not as
    // stack contents.
    int64_t llValues[kLoginInt64Columns] = {};
    DBColumn cols[kLoginColumnCount];
    // Next free slot of llValues, counted in table order: the first 64-bit column takes slot 0,
    // the second slot 1. The copy loop below relies on the same order.
    size_t nInt64 = 0;
    for (size_t i = 0; i < kLoginColumnCount; ++i) {
        const LoginColumn& col = kLoginColumns[i];
        char* lpField = lpBase + col.usOffset;
        // The C type has to match the field's width, because the driver writes as many bytes as
        // the type has. A one-byte field bound as SQL_C_SLONG would have its three following bytes
        // overwritten.
        switch (col.eKind) {
            case MsgFieldKind::Int8:
                cols[i] = ScalarColumn(lpField, SQL_C_STINYINT);
                break;
            case MsgFieldKind::UInt8:
                cols[i] = ScalarColumn(lpField, SQL_C_UTINYINT);
                break;
            case MsgFieldKind::UInt16:
                cols[i] = ScalarColumn(lpField, SQL_C_USHORT);
                break;
            case MsgFieldKind::Int32:
                cols[i] = ScalarColumn(lpField, SQL_C_SLONG);
                break;
            case MsgFieldKind::Int64:
                cols[i] = ScalarColumn(&llValues[nInt64++], SQL_C_SBIGINT);
                break;
            default:  // Text (the static_asserts allow nothing else)
                cols[i] = DBColText(lpField, col.usWidth);
                break;
        }
    }
    // On failure the copy below is skipped, so the 64-bit fields keep what they held before the
    // call.
    if (ReadOneRow(*this, "login_user_login_req", cols) != 0)
        return -1;
    // Starts again at slot 0 to pair each 64-bit field with the value bound for it. Without the
    // reset the copy would read beyond the end of llValues.
    nInt64 = 0;
    for (const LoginColumn& col : kLoginColumns) {
        // Copied bytewise because the field may lie on an address that is not a multiple of 8,
        // where access through an int64_t pointer is undefined.
        if (col.eKind == MsgFieldKind::Int64)
            memcpy(lpBase + col.usOffset, &llValues[nInt64++], sizeof(int64_t));
    }
    return 0;
}

// Returns 0 as soon as the procedure has run. It reads no row, so it does not go through
// ReadOneRow.
int32_t CDBInterface::login_game_user_token_update(int32_t iUserId, const char* szToken) {
    // Stands in for a null token. It has the full LOGIN_TOKEN_SIZE bytes because the same bound is
    // passed for either pointer, and it is zero-filled, so the text ends within it.
    static const char kEmpty[LOGIN_TOKEN_SIZE] = {0};
    DBParam params[] = {DBParamInt(iUserId),
                        DBParamSecretText(szToken != nullptr ? szToken : kEmpty, LOGIN_TOKEN_SIZE)};
    // Drained instead of fetched, since no column is wanted from whatever the procedure returns.
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_DRAIN | DB_EXEC_AT_MOST_ONCE,
                "qp_game_user_db.game_user_login_validate_update", params)) {
        __log(_ERROR, "login_game_user_token_update", "userId[%d] ExecSP() error ! info: %s",
              iUserId, StatementError());
        // Separates a call that surely did not happen from one that may have. It is asked before
        // any other call on this connection, because it speaks of the last failed one.
        if (OutcomeUnknown()) {
            __log(_ERROR, "login_game_user_token_update",
                  "userId[%d] login token write-back: outcome is unknown, the call may have "
                  "reached the database; not repeated",
                  iUserId);
        }
        return -1;
    }
    __log(_DEBUG, "login_game_user_token_update", "userId[%d] login token recorded", iUserId);
    return 0;
}

// The lines of a profile change that failed: the method's own line, then, when
// the call may have reached the database, the line an operator reconciles by.
#define QS_PROFILE_CALL_FAILED(module, asked, fmt, ...)                                         \
    do {                                                                                        \
        __log(_ERROR, module, fmt " ExecSP() error ! info: %s", __VA_ARGS__, StatementError()); \
        if (OutcomeUnknown()) {                                                                 \
            __log(_ERROR, module,                                                               \
                  "userid[%d] %s: outcome is unknown, the call may have reached the "           \
                  "database; not repeated",                                                     \
                  iUserId, asked);                                                              \
        }                                                                                       \
    } while (0)

// The profile changes from here on share one course: refuse null pointers, run in kChangeMode, log
// a failure through the macro, then read a one-column row. The return value tells whether an
// answer was read; whether the change was accepted stands in the reply's code.
int32_t CDBInterface::user_modify_passwd_req(const ModifyPassWordReq_trans* lpReq,
                                             ModifyPassWordRes_trans* lpRes) {
    if (lpReq == nullptr || lpRes == nullptr) {
        __log(_ERROR, "user_modify_passwd_req", "node is nil!");
        return -1;
    }
    // The local must have this name: QS_PROFILE_CALL_FAILED uses iUserId in its second line
    // without receiving it as an argument.
    int32_t iUserId = lpReq->iUserId;
    // Old password before new. Both are plain texts to the compiler, so swapping them would go
    // unnoticed until run time.
    DBParam params[] = {DBParamInt(iUserId), DBParamSecretText(lpReq->szOldPassWd),
                        DBParamSecretText(lpReq->szNewPassWd)};
    if (!ExecSP(m_ctxQPGameData, kChangeMode, "plat_user_db.sp_modify_password_update", params)) {
        // Neither password is written to the log.
        QS_PROFILE_CALL_FAILED("user_modify_passwd_req", "password change", "userid[%d]", iUserId);
        return -1;
    }
    // This reply's code is a single byte, where the other profile changes bind an int named
    // iError. DBColInt would not fit the field.
    DBColumn cols[] = {DBColByte(lpRes->ucResultType)};
    return ReadOneRow(*this, "user_modify_passwd_req", cols);
}

int32_t CDBInterface::user_modify_nickname_req(const ModifyNickNameReq_trans* lpReq,
                                               ModifyNickNameRes_trans* lpRes) {
    if (lpReq == nullptr || lpRes == nullptr) {
        __log(_ERROR, "user_modify_nickname_req", "node is nil!");
        return -1;
    }
    int32_t iUserId = lpReq->iUserId;
    DBParam params[] = {DBParamInt(iUserId), DBParamText(lpReq->szNickName)};
    if (!ExecSP(m_ctxQPGameData, kChangeMode, "plat_user_db.sp_modify_nickname_update_vesk",
                params)) {
        // The temporary made by WireText lives until the end of the log statement the macro
        // expands to, so the pointer from c_str() is valid for that call. Storing the pointer in a
        // variable first would leave it dangling.
        QS_PROFILE_CALL_FAILED("user_modify_nickname_req", "nickname change",
                               "userid[%d], szNickName[%s]", iUserId,
                               WireText(lpReq->szNickName).c_str());
        return -1;
    }
    DBColumn cols[] = {DBColInt(lpRes->iError)};
    return ReadOneRow(*this, "user_modify_nickname_req", cols);
}

int32_t CDBInterface::user_modify_gender_req(const ModifyGenderReq_trans* lpReq,
                                             ModifyGenderRes_trans* lpRes) {
    if (lpReq == nullptr || lpRes == nullptr) {
        __log(_ERROR, "user_modify_gender_req", "node is nil!");
        return -1;
    }
    int32_t iUserId = lpReq->iUserId;
    // Handed to the procedure as it came in the request, and logged from the same local if the
    // call fails.
    int32_t iGender = lpReq->iGender;
    DBParam params[] = {DBParamInt(iUserId), DBParamInt(iGender)};
    if (!ExecSP(m_ctxQPGameData, kChangeMode, "qp_game_user_db.sp_modify_user_gender_update",
                params)) {
        QS_PROFILE_CALL_FAILED("user_modify_gender_req", "gender change", "userid[%d], iGender[%d]",
                               iUserId, iGender);
        return -1;
    }
    DBColumn cols[] = {DBColInt(lpRes->iError)};
    return ReadOneRow(*this, "user_modify_gender_req", cols);
}

// Works as the nickname change does, with the text as a parameter and, on failure, in the log
// line. The procedure belongs to qp_game_user_db, not to plat_user_db, so the qualified name
// matters.
int32_t CDBInterface::user_modify_personal_signature_req(
    const ModifyPersonalSignatureReq_trans* lpReq, ModifyPersonalSignatureRes_trans* lpRes) {
    if (lpReq == nullptr || lpRes == nullptr) {
        __log(_ERROR, "user_modify_personal_signature_req", "node is nil!");
        return -1;
    }
    int32_t iUserId = lpReq->iUserId;
    DBParam params[] = {DBParamInt(iUserId), DBParamText(lpReq->szPersonalSignature)};
    if (!ExecSP(m_ctxQPGameData, kChangeMode, "qp_game_user_db.sp_modify_personal_signature_update",
                params)) {
        QS_PROFILE_CALL_FAILED("user_modify_personal_signature_req", "signature change",
                               "userid[%d], szPersonalSignature[%s]", iUserId,
                               WireText(lpReq->szPersonalSignature).c_str());
        return -1;
    }
    DBColumn cols[] = {DBColInt(lpRes->iError)};
    return ReadOneRow(*this, "user_modify_personal_signature_req", cols);
}

int32_t CDBInterface::user_modify_faceid_req(const ModifyFaceIdReq_trans* lpReq,
                                             ModifyFaceIdRes_trans* lpRes) {
    if (lpReq == nullptr || lpRes == nullptr) {
        __log(_ERROR, "user_modify_faceid_req", "node is nil!");
        return -1;
    }
    int32_t iUserId = lpReq->iUserId;
    int32_t iFaceId = lpReq->iFaceId;
    DBParam params[] = {DBParamInt(iUserId), DBParamInt(iFaceId)};
    if (!ExecSP(m_ctxQPGameData, kChangeMode, "qp_game_user_db.sp_modify_faceid_update", params)) {
        QS_PROFILE_CALL_FAILED("user_modify_faceid_req", "face id change",
                               "userid[%d], iFaceId[%d]", iUserId, iFaceId);
        return -1;
    }
    // The reply field is written directly by the fetch. If no row comes, nothing is assigned to it
    // here, and the caller has to go by the -1.
    DBColumn cols[] = {DBColInt(lpRes->iError)};
    return ReadOneRow(*this, "user_modify_faceid_req", cols);
}

int32_t CDBInterface::user_binding_mobile_req(const BindingMobileReq_trans* lpReq,
                                              BindingMobileRes_trans* lpRes) {
    if (lpReq == nullptr || lpRes == nullptr) {
        __log(_ERROR, "user_binding_mobile_req", "node is nil!");
        return -1;
    }
    int32_t iUserId = lpReq->iUserId;
    DBParam params[] = {DBParamInt(iUserId), DBParamText(lpReq->szMobileNumber)};
    // At most once matters here as well: a second run after a lost reply could find the number
    // already bound and answer with an error for a binding that succeeded.
    if (!ExecSP(m_ctxQPGameData, kChangeMode, "plat_user_db.sp_binding_mobile_number", params)) {
        QS_PROFILE_CALL_FAILED("user_binding_mobile_req", "mobile binding",
                               "userid[%d], szMobileNumber[%s]", iUserId,
                               WireText(lpReq->szMobileNumber).c_str());
        return -1;
    }
    DBColumn cols[] = {DBColInt(lpRes->iError)};
    return ReadOneRow(*this, "user_binding_mobile_req", cols);
}

int32_t CDBInterface::user_realname_authen_req(const RealNameAuthenReq_trans* lpReq,
                                               RealNameAuthenRes_trans* lpRes) {
    if (lpReq == nullptr || lpRes == nullptr) {
        __log(_ERROR, "user_realname_authen_req", "node is nil!");
        return -1;
    }
    int32_t iUserId = lpReq->iUserId;
    // Name before identity number, both as texts. They are ordinary text parameters, not secret
    // ones, so the masking in the failure line covers just that line's own arguments.
    DBParam params[] = {DBParamInt(iUserId), DBParamText(lpReq->szRealName),
                        DBParamText(lpReq->szIdentity)};
    if (!ExecSP(m_ctxQPGameData, kChangeMode, "plat_user_db.sp_realname_authentication", params)) {
        // The identity number is shown by its last four characters only.
        QS_PROFILE_CALL_FAILED("user_realname_authen_req", "real-name authentication",
                               "userid[%d], szRealName[%s], szIdentity[%s]", iUserId,
                               WireText(lpReq->szRealName).c_str(),
                               MaskedWireText(lpReq->szIdentity).c_str());
        return -1;
    }
    DBColumn cols[] = {DBColInt(lpRes->iError)};
    return ReadOneRow(*this, "user_realname_authen_req", cols);
}

int32_t CDBInterface::user_modify_face_frame_req(const ModifyFaceFrameReq_trans* lpReq,
                                                 ModifyFaceFrameRes_trans* lpRes) {
    if (lpReq == nullptr || lpRes == nullptr) {
        __log(_ERROR, "user_modify_face_frame_req", "node is nil!");
        return -1;
    }
    int32_t iUserId = lpReq->iUserId;
    int32_t iFrameId = lpReq->iFrameId;
    DBParam params[] = {DBParamInt(iUserId), DBParamInt(iFrameId)};
    if (!ExecSP(m_ctxQPGameData, kChangeMode, "qp_game_user_db.sp_modify_face_frame_update",
                params)) {
        QS_PROFILE_CALL_FAILED("user_modify_face_frame_req", "face frame change",
                               "userid[%d], iFrameId[%d]", iUserId, iFrameId);
        return -1;
    }
    // The row's single column is the procedure's code, and it is passed on without being
    // interpreted.
    DBColumn cols[] = {DBColInt(lpRes->iError)};
    return ReadOneRow(*this, "user_modify_face_frame_req", cols);
}

#undef QS_PROFILE_CALL_FAILED

// Reads the lobby fields without changing stored state, so the call may be repeated. The id comes
// as a plain argument, and a null reply and user id 0 share one refusal and one log line.
int32_t CDBInterface::user_lobby_login_req(int32_t iUserId, UserInfoRes* lpRes) {
    if (iUserId == 0 || lpRes == nullptr) {
        __log(_ERROR, "user_lobby_login_req", "userid:%d node is nil!", iUserId);
        return -1;
    }
    DBParam params[] = {DBParamInt(iUserId)};
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_FETCH,
                "plat_user_db.sp_user_lobby_login_select_646_20201006", params)) {
        __log(_ERROR, "user_lobby_login_req", "userid[%d] ExecSP() error ! info: %s", iUserId,
              StatementError());
        return -1;
    }
    // Collected in locals and assigned after the read, so the reply's 64-bit fields change only
    // when a row has arrived.
    int64_t llControlNum = 0, llGameCoin = 0, llBankCoin = 0;
    // Listed in result order. Unlike the login map, no static_assert guards this list: two
    // neighbours of the same type, such as iMachineIndex and iPlayGameTime, could be swapped and
    // still compile.
    DBColumn cols[] = {
        DBColInt64(llControlNum),
        DBColInt(lpRes->iMachineIndex),
        DBColInt(lpRes->iPlayGameTime),
        DBColInt(lpRes->iAllYuanBaoAmount),
        DBColInt(lpRes->iAccountsourceid),
        DBColByte(lpRes->isBindingmobile),
        DBColInt(lpRes->iFriendPropNum),
        DBColInt64(llGameCoin),
        DBColInt64(llBankCoin),
        DBColInt(lpRes->iTeamTag),
        DBColInt(lpRes->iLianyunFlag),
        DBColShort(lpRes->usRegisterType),
        DBColText(lpRes->szReserve1),
        DBColText(lpRes->szOutAccount),
        DBColText(lpRes->szReserve3),
    };
    // After a failure the narrower fields, which are bound directly, may have been written while
    // the three 64-bit ones have not.
    if (ReadOneRow(*this, "user_lobby_login_req", cols) != 0)
        return -1;
    lpRes->llControlNum = llControlNum;
    lpRes->llGameCoin = llGameCoin;
    lpRes->llBankCoin = llBankCoin;
    return 0;
}

// Rereads the user's balances and recharge total. As with the login, 0 means that the row was
// read, and iError carries the procedure's own code to the caller.
int32_t CDBInterface::user_recharge_refresh_coin_req(const RechargeRefresReq_trans* lpReq,
                                                     RechargeRefresRes_trans* lpRes) {
    if (lpReq == nullptr || lpRes == nullptr) {
        __log(_ERROR, "user_recharge_refresh_coin_req", "node is nil!");
        return -1;
    }
    int32_t iUserId = lpReq->iUserId;
    DBParam params[] = {DBParamInt(iUserId)};
    if (!ExecSP(m_ctxQPGameData, DB_EXEC_FETCH,
                "qp_game_coin_db.sp_select_recharge_refresh_coin_select_201006", params)) {
        __log(_ERROR, "user_recharge_refresh_coin_req", "userid[%d] ExecSP() error ! info: %s",
              iUserId, StatementError());
        return -1;
    }
    int64_t llCurGameCoin = 0, llTotalRechageNum = 0, llBankCoin = 0;
    // The recharge total comes before the bank coins in the result. The three 64-bit values have
    // the same type, so exchanging two of them would show a wrong balance without any error.
    DBColumn cols[] = {DBColInt(lpRes->iError), DBColInt64(llCurGameCoin),
                       DBColInt64(llTotalRechageNum), DBColInt64(llBankCoin)};
    if (ReadOneRow(*this, "user_recharge_refresh_coin_req", cols) != 0)
        return -1;
    // Reached only with a row, so the zeros the locals start with are not passed off as balances
    // when the call returned nothing.
    lpRes->llCurGameCoin = llCurGameCoin;
    lpRes->llTotalRechageNum = llTotalRechageNum;
    lpRes->llBankCoin = llBankCoin;
    return 0;
}
