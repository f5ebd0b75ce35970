// Compiled with clang -c for x86_64 and arm64 by ObjcPrintTest: a root class
// with ivars, a property and methods, a subclass, protocols with required
// and optional methods, and a category. The plain function comes first, so
// that address 0 is code, which no pointer of the metadata may be read as.
void first_fn(void) {}

@protocol P
- (void)req;
+ (int)classReq;
@optional
- (void)opt;
@end

@protocol Q <P>
- (void)q;
@end

__attribute__((objc_root_class))
@interface Base <P> {
  int x;
  double y;
}
@property int z;
- (int)bar:(int)a;
+ (void)cls;
@end

@implementation Base
@synthesize z;
- (int)bar:(int)a { return a + x; }
+ (void)cls { }
- (void)req { }
+ (int)classReq { return 1; }
@end

@interface Sub : Base {
  char c;
}
- (void)sub;
@end

@implementation Sub
- (void)sub { }
@end

@interface Base (Cat) <Q>
- (void)catMethod;
+ (void)catClassMethod;
@end

@implementation Base (Cat)
- (void)catMethod { }
+ (void)catClassMethod { }
- (void)q { }
@end
