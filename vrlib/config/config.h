/* Internals of the configuration reader: debug level, name tables, the
 * tokenizer and value readers, the keyword vocabulary, defaults and
 * post-processing. Everything here runs on the application thread inside
 * ZOZOConfigure, before any other runtime thread exists. */
#ifndef ZOZO_CONFIG_CONFIG_H
#define ZOZO_CONFIG_CONFIG_H

#include "zozo_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 silent, 1 brief, 2 warnings, 3 verbose. Written by the reader only. */
#define ZOZO_DEBUG_SILENT 0
#define ZOZO_DEBUG_BRIEF 1
#define ZOZO_DEBUG_WARNINGS 2
#define ZOZO_DEBUG_VERBOSE 3
extern int ZOZODebugConfig;

/* One (name, value) pair; tables end with a null name. */
typedef struct {
    const char *name;
    int value;
} ZOZO_CONFIG_NAME_ST;

extern const ZOZO_CONFIG_NAME_ST ZOZOWallNames[];
extern const ZOZO_CONFIG_NAME_ST ZOZOTrackerNames[];
extern const ZOZO_CONFIG_NAME_ST ZOZOBaudNames[];
extern const ZOZO_CONFIG_NAME_ST ZOZODisplayModeNames[];
extern const ZOZO_CONFIG_NAME_ST ZOZOControllerNames[];
extern const ZOZO_CONFIG_NAME_ST ZOZOUnitNames[];
extern const ZOZO_CONFIG_NAME_ST ZOZOUnitLabelNames[];
extern const ZOZO_CONFIG_NAME_ST ZOZOHemisphereNames[];
extern const ZOZO_CONFIG_NAME_ST ZOZODistributionNames[];
extern const ZOZO_CONFIG_NAME_ST ZOZOEyeNames[];
extern const ZOZO_CONFIG_NAME_ST ZOZONetworkNames[];
extern const ZOZO_CONFIG_NAME_ST ZOZOBirdSyncNames[];
extern const ZOZO_CONFIG_NAME_ST ZOZOProjectionTypeNames[];
extern const ZOZO_CONFIG_NAME_ST ZOZODeviceNames[];

/* The value of the first word of text in table, -1 when it is not there
 * (with a warning at level 2 when text has a word). */
int ZOZOConfigGetStringID(const char *text, const ZOZO_CONFIG_NAME_ST *table);
/* The same for one word, without any message. */
int ZOZOConfigLookupName(const char *word, const ZOZO_CONFIG_NAME_ST *table);
/* A device name, ZOZO_NULLDEVICE when unknown, so it is always a valid
 * index into the device-state table. */
ZOZODevice ZOZOConfigLookupDevice(const char *word);
const char *ZOZODebugConfigKeyword(int value, const ZOZO_CONFIG_NAME_ST *table);
const char *ZOZODebugConfigBoolean(int value);

/* Tokenizer: the next word of *cursor, NUL-terminated in place; null when
 * only separators remain. */
char *NextToken(char **cursor);

/* Value readers; each consumes its tokens from *cursor. */
int ZOZOConfigGetFlag(char **cursor);
int ZOZOConfigGetInt(char **cursor);
float ZOZOConfigGetFloat(char **cursor);
char *ZOZOConfigGetString(char **cursor); /* malloc'd copy, or null */
float ZOZOConfigGetMeasure(char **cursor);
void ZOZOConfigGetMeasureVector(char **cursor, float *out, int n);
void ZOZOConfigGetRotation(char **cursor, ZOZO_ROTATIONMATRIX_ST *out);
void ZOZOConfigGetMatrixFromRotation(const ZOZO_ROTATION_ST *rotation, float m[9]);
void ZOZOConfigGetRotationMatrix(char **cursor, ZOZO_ROTATIONMATRIX_ST *out);
/* The rest of the line without a final newline (in place). */
char *ZOZOConfigGetRestOfLine(char **cursor);

/* Keyword codes, 1..94; 0 is "not a keyword". */
int ZOZOConfigParseKeyword(const char *word);
void ZOZOConfigProcessOption(const char *keyword, int code, char *rest, ZOZO_CONFIG_ST *config);
/* Every keyword name and its code, ending with a null name (for tests and
 * the documentation). */
extern const ZOZO_CONFIG_NAME_ST ZOZOConfigKeywords[];

void ZOZOConfigSetDefaults(ZOZO_CONFIG_ST *config);
/* Whether AppDistribution was set (by a keyword or the simulator values)
 * since the defaults; otherwise post-processing copies Distribution. */
extern int ZOZOConfigAppDistributionGiven;
void ZOZOConfigSetDefaultSimControls(ZOZO_CONFIG_ST *config);
void ZOZOConfigSetSimulatorOptions(ZOZO_CONFIG_ST *config);
void ZOZOConfigProcessCommandLine(int *argc, char **argv, ZOZO_CONFIG_ST *config);
void ZOZOConfigPostProcess(ZOZO_CONFIG_ST *config);
void ZOZOConfigSanityCheck(ZOZO_CONFIG_ST *config);
/* Distribution settings that cannot make a cluster (no library transport,
 * a transport this build lacks, a node count outside 1 .. 32, an id outside
 * the nodes, a base port without room for the 36 channel ports) are a
 * configuration error: a warning, and the node runs alone. */
void ZOZOConfigCheckDistribution(ZOZO_CONFIG_ST *config);
#define ZOZO_MAX_DISTRIB_NODES 32
/* From the distribution layer: whether it has a transport of that id. */
int ZOZODistribTransportAvailable(ZOZOID transport);
void ZOZOConfigSetUndefinedValues(ZOZO_CONFIG_ST *config);
void ZOZOConfigProcessProjectionData(ZOZO_CONFIG_ST *config);
void ZOZOConfigGetCanonicalProjections(ZOZO_CONFIG_ST *config);
void ZOZOConfigTransformProjectionVertex(ZOZO_CONFIG_ST *config, float v[3]);
void ZOZOConfigAdjustUnits(ZOZO_CONFIG_ST *config);
void ZOZOConfigCheckEyes(ZOZO_CONFIG_ST *config);

/* Opens a regular file for reading; null for anything else. A device, FIFO
 * or directory named as a configuration or mask file would block or never
 * end (/dev/zero), so only regular files are read. */
FILE *ZOZOConfigOpenRegularFile(const char *path);

/* Frees every string the record owns and nulls it (the runtime never does;
 * tests and the fuzzer reuse records). */
void ZOZOConfigFreeStrings(ZOZO_CONFIG_ST *config);

/* The side effects of the language: run a shell command (exec), change the
 * environment (putenv), end the program (unknown wall in walls). Tests and
 * the fuzzer replace them; null restores the real ones. */
typedef struct {
    int (*run_command)(const char *command);
    int (*put_env)(char *assignment);
    void (*terminate)(int code);
} ZOZO_CONFIG_HOOKS_ST;
void ZOZOConfigSetHooks(const ZOZO_CONFIG_HOOKS_ST *hooks);
int ZOZOConfigRunCommand(const char *command);
int ZOZOConfigPutEnv(char *assignment);
void ZOZOConfigTerminate(int code);

#ifdef __cplusplus
}
#endif

#endif
