/* The interface descriptor: the remote interface as constant data for outside readers.
 *
 * A tree of records: the interface record points to the method records, each method record
 * to its parameter records, and each sequence's parameter record to the type record of its
 * element. Records are shared: one parameter record per distinct type and mode, one type
 * record per element type. The names live in one pool, each distinct name once, in order of
 * decreasing length; nameList holds one run per method (its name, then its parameters' names)
 * as offsets into the pool, and methodNameIndex the start of each method's run. */
#include <stdint.h>

#include "vuro/remote.h"

enum { KIND_SCALAR = 2, KIND_SEQUENCE = 9, MODE_IN = 0, MODE_OUT = 3 };

#define TYPE_RECORD(size, isFloat, isSigned, align) \
  { (size), (isFloat), (isSigned), KIND_SCALAR, (align), 0, 0 }
#define SCALAR_PARAM(size, isSigned, align) \
  { (size), 0, (isSigned), KIND_SCALAR, (align), MODE_IN, 0 }
#define SEQUENCE_PARAM(element, mode) \
  { 8, (uintptr_t) & (element), 0, KIND_SEQUENCE, 4, (mode), 0 }

static const struct vuro_type type_int32 = TYPE_RECORD(4, 0, 1, 4);
static const struct vuro_type type_float = TYPE_RECORD(4, 1, 0, 4);
static const struct vuro_type type_uint8 = TYPE_RECORD(1, 0, 0, 1);
static const struct vuro_type type_int16 = TYPE_RECORD(2, 0, 1, 2);
static const struct vuro_type type_uint16 = TYPE_RECORD(2, 0, 0, 2);

static const struct vuro_type in_seq_int32 = SEQUENCE_PARAM(type_int32, MODE_IN);
static const struct vuro_type in_seq_float = SEQUENCE_PARAM(type_float, MODE_IN);
static const struct vuro_type in_uint32 = SCALAR_PARAM(4, 0, 4);
static const struct vuro_type out_seq_uint8 = SEQUENCE_PARAM(type_uint8, MODE_OUT);
static const struct vuro_type in_seq_uint8 = SEQUENCE_PARAM(type_uint8, MODE_IN);
static const struct vuro_type out_seq_float = SEQUENCE_PARAM(type_float, MODE_OUT);
static const struct vuro_type in_int32 = SCALAR_PARAM(4, 1, 4);
static const struct vuro_type in_int16 = SCALAR_PARAM(2, 1, 2);
static const struct vuro_type in_uint16 = SCALAR_PARAM(2, 0, 2);
static const struct vuro_type in_seq_int16 = SEQUENCE_PARAM(type_int16, MODE_IN);
static const struct vuro_type out_seq_int16 = SEQUENCE_PARAM(type_int16, MODE_OUT);
static const struct vuro_type out_seq_uint16 = SEQUENCE_PARAM(type_uint16, MODE_OUT);

static const struct vuro_type *const compute_stat_params[] = {
    &in_seq_int32, &in_seq_float, &in_seq_float,  &in_seq_float, &in_uint32,
    &in_uint32,    &in_uint32,    &out_seq_uint8, &in_uint32,
};

static const struct vuro_type *const rgb2lab_params[] = {
    &in_seq_uint8, &in_uint32,    &in_uint32,     &in_uint32,     &in_seq_float,
    &in_seq_float, &in_seq_float, &out_seq_float, &out_seq_float, &out_seq_float,
};

static const struct vuro_type *const slic_dist_params[] = {
    &in_int32,     &in_int32,     &in_int16,      &in_int32,       &in_int32,
    &in_int32,     &in_int32,     &in_int32,      &in_uint16,      &in_seq_float,
    &in_seq_float, &in_seq_float, &in_seq_float,  &in_seq_float,   &in_seq_int16,
    &in_seq_int16, &in_seq_int16, &out_seq_int16, &out_seq_uint16,
};

static const struct vuro_method compute_stat_method = {0x00050100,          36, 0, 15, 9,
                                                       compute_stat_params, 4,  1};
static const struct vuro_method rgb2lab_method = {0x00050300, 40, 0, 20, 10, rgb2lab_params, 4, 1};
static const struct vuro_method slic_dist_method = {0x00090200,       76, 0, 31, 19,
                                                    slic_dist_params, 4,  1};

static const struct vuro_method *const methods[] = {&compute_stat_method, &rgb2lab_method,
                                                    &slic_dist_method};

static const uint16_t method_name_index[] = {31, 20, 0};

static const uint16_t name_list[] = {
    /* SLICDistQ */
    78,
    68,
    175,
    25,
    274,
    302,
    267,
    37,
    58,
    48,
    251,
    243,
    235,
    227,
    219,
    166,
    157,
    148,
    13,
    211,
    /* RGB2LABQ */
    184,
    308,
    202,
    138,
    128,
    108,
    98,
    88,
    295,
    288,
    281,
    /* computeStatQ */
    0,
    259,
    295,
    288,
    281,
    202,
    138,
    128,
    118,
    193,
};

/* 312 bytes: 35 names, each with its terminating zero. */
static const char string_pool[312] =
    "computeStatQ\0blockBounds\0shiftFactor\0blockWidth\0invwt_u16\0blockSize\0seedStart\0"
    "SLICDistQ\0m_bvec_in\0m_avec_in\0m_lvec_in\0stat_info\0srcStride\0srcHeight\0bvec_s16\0"
    "avec_s16\0lvec_s16\0seedStop\0RGB2LABQ\0numSeeds\0srcWidth\0distvec\0kseedsb\0kseedsa\0"
    "kseedsl\0kseedsy\0kseedsx\0klabels\0height\0offset\0m_bvec\0m_avec\0m_lvec\0width\0img";

const struct vuro_interface vuroObjectSegmentation_slim = {
    3, methods, 0, 0, method_name_index, name_list, string_pool,
};
