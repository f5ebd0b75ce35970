// The trusted-groups tab: groups and the addresses of the selected one. Every
// change goes to the service at once. One controller per process.
#import <AppKit/AppKit.h>

@interface TrustedIPAddress : NSObject {
    NSString *ipAddress;
}
- (NSString *)ipAddress;
- (void)setIpAddress:(NSString *)address;
@end

@interface TrustedObjects : NSObject {
    int isNameSet; // 0 never named, 1 first name, 2 renamed
    BOOL isSelect;
    BOOL isReadOnly;
    NSMutableArray *trustedLists;
    NSString *trustedListName;
    NSArrayController *trustedListController;
    NSString *heldName; // the name the service holds the group under; nil: none
}
/// nil keeps the name (and isNameSet) as they are.
- (void)setTrustedListName:(NSString *)name;
- (NSString *)trustedListName;
- (BOOL)validateTrustedListName:(id *)name error:(NSError **)error;
- (NSString *)retriveLocalisedString:(NSString *)key;
- (void)setTrustedLists:(NSArray *)addresses;
- (NSMutableArray *)trustedLists;
- (void)setIsSelected:(BOOL)on;
- (void)setIsSelect:(BOOL)on;
- (BOOL)isSelect;
- (void)setIsReadOnly:(BOOL)on;
- (BOOL)isReadOnly;
- (int)isNameSet;
/// The name the service holds the group under (nil while it holds none).
- (NSString *)heldName;
- (void)setHeldName:(NSString *)name;
@end

@interface TrustedSources : NSObject {
@public
    NSArrayController *trustedArrayController;
    NSArrayController *trustedDomainsArrayController;
    NSTableView *trustedGroupsTableView;
    NSTableView *trustedIPAddressTableView;
    NSMutableArray *trustedContentsArray;
    NSMutableArray *trustedIpArray;
    TrustedObjects *selectedTrustedObj;
    BOOL isGroupDeleteEnabled;
    BOOL isGroupFirstResponder;
    BOOL isAddressFirstResponder;
    BOOL isAdressDeleteEnabled;
    int observingSuppressed; // changes the controller makes itself
    int showingRows;         // the tables are being redrawn from the rows
}
+ (TrustedSources *)sharedTrustedSources;
/// Reads the groups again, the selected group kept selected when the service
/// still holds it; 0, or the read's failure.
- (int)refreshUI;
- (void)addToTrustedList:(TrustedObjects *)group;
- (IBAction)AddGroup:(id)sender;
- (IBAction)DeleteGroup:(id)sender;
- (IBAction)AddIPToGroup:(id)sender;
- (IBAction)DeleteIPFromGroup:(id)sender;
- (IBAction)EditedIPAddress:(id)sender;
- (void)tableViewSelectionDidChange:(NSNotification *)note;
- (BOOL)tableView:(NSTableView *)table shouldEditTableColumn:(NSTableColumn *)column row:(NSInteger)row;
- (void)ZRMTableViewResponderChanged:(NSTableView *)table;
// Both tables' data source.
- (NSInteger)numberOfRowsInTableView:(NSTableView *)table;
- (id)tableView:(NSTableView *)table objectValueForTableColumn:(NSTableColumn *)column row:(NSInteger)row;
- (void)tableView:(NSTableView *)table
   setObjectValue:(id)value
   forTableColumn:(NSTableColumn *)column
              row:(NSInteger)row;
- (TrustedObjects *)selectedTrustedObj;
/// Both tables show the controllers' rows and selections.
- (void)showRows;
- (NSArrayController *)groupsController;
- (NSArrayController *)addressesController;
- (BOOL)isGroupDeleteEnabled;
- (void)setIsGroupDeleteEnabled:(BOOL)v;
- (BOOL)isAdressDeleteEnabled;
- (void)setIsAdressDeleteEnabled:(BOOL)v;
- (BOOL)isGroupFirstResponder;
- (void)setIsGroupFirstResponder:(BOOL)v;
- (BOOL)isAddressFirstResponder;
- (void)setIsAddressFirstResponder:(BOOL)v;
@end

int GetTrustedList(void);
/// 10215 for the selected group.
int SetTrustedList(void);
/// 10214 with the selected group's addresses, trimmed, empty ones left out.
int ModifyTrustedList(void);
int EnableTrustedList(TrustedObjects *group);
/// 10215 for `group`, or 10214 for its addresses; the addresses trimmed,
/// empty ones left out.
int FWPSetTrustedGroup(TrustedObjects *group, NSString *name);
int FWPModifyTrustedGroup(TrustedObjects *group);
